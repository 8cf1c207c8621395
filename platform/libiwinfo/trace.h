// What tests read back: every call, one line each, appended to the file
// named by IWINFO_CALL_LOG ("backend wlan0", "ssid wlan0", "close"), and the
// number of iwinfo_close calls in the file named by IWINFO_CLOSE_COUNT.
#pragma once

namespace iwinfo_stub {

void trace_call(const char *op, const char *name);
void trace_close();

}  // namespace iwinfo_stub

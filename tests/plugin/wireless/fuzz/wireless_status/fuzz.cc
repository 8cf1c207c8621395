// A network.wireless status reply, walked as getWirelessDevices walks it
// (without libiwinfo: no details are added); the answer is well formed.
#include "tests/harness/fuzz.h"
#include "wireless/wireless.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_blob msg(data, size);
  if (!msg.get())
    return 0;
  struct blob_buf out = {};
  blob_buf_init(&out, 0);
  wireless_status_walk(&out, msg.get());
  char *json = blobmsg_format_json(out.head, true);
  fuzz_check(json != nullptr, "answer well formed");
  free(json);
  blob_buf_free(&out);
  return 0;
}

// The stand-in's view of its JSON fixture (file named by IWINFO_FIXTURE):
//
//   { "wlan0": { "signal": -52, "ssid": "Office", "txpower": {"fail": -1},
//                "hardware_id": [5315, 30976, 5315, 30976],
//                "encryption": {"enabled": 1, "wpa_version": 2, ...} },
//     "radio0": { ... } }
//
// A name that is a key has a backend. Each key inside is one operation; a
// missing key or null fails with -1, {"fail": N} fails with N.
// "hardware_id" may add the "compatible" text as a fifth element; the
// cipher sets of "encryption" are 16-bit, the other fields 8-bit.
#pragma once

struct json_object;

namespace iwinfo_stub {

// Reads the fixture again; false when there is none or it is no JSON table.
bool fixture_load();
void fixture_drop();
bool fixture_has(const char *name);

// 0 with *value set to the operation's entry, or the failure code.
int fixture_value(const char *name, const char *op, json_object **value);

}  // namespace iwinfo_stub

// getWirelessDevices: the walk over the status of network.wireless and the
// live radio details read from libiwinfo.
#pragma once

#include <stdint.h>

#include <span>

#include "plugin/rpc.h"

// The library's own interface, whose table and records change between
// releases: everything is taken from it by name, never by position or size.
// The library itself is loaded at run time (wireless_lib.cc).
extern "C" {
#include <iwinfo.h>
#include <iwinfo/utils.h>
}

// The two kinds of operation the answer reads, as the table declares them.
using wireless_int_op = decltype(iwinfo_ops::signal);
using wireless_text_op = decltype(iwinfo_ops::ssid);

// The entry points taken from libiwinfo once it has been loaded. Ready only
// when all three are present; until then every lookup tries to bind again.
struct wireless_library {
  decltype(&iwinfo_backend) backend;
  decltype(&iwinfo_close) close;
  const char *const *opmode_names;  // IWINFO_OPMODE_COUNT texts
};
extern struct wireless_library wireless_lib;

// Loads libiwinfo if needed; true when all three entry points are bound.
bool wireless_lib_bind();

// Adds a table "iwinfo" with the details of `name` to the open table of
// `buf`; radio_only limits it to what a radio has. False when nothing was
// added (no library, no backend for the name).
bool wireless_add_details(struct blob_buf *buf, const char *name, bool radio_only);

// One integer or text operation, added under `key` when it succeeds. A
// backend that leaves an operation out (null) fails it.
void wireless_add_int(wireless_int_op getter, const char *name, struct blob_buf *buf,
                      const char *key);
void wireless_add_string(wireless_text_op getter, const char *name, struct blob_buf *buf,
                         const char *key);

// Copies a status reply of network.wireless into `buf`, enriched with the
// details of every interface and radio.
void wireless_status_walk(struct blob_buf *buf, struct blob_attr *msg);
void wireless_status_cb(struct ubus_request *request, int type, struct blob_attr *msg);

// One row of a bit table: the text (or, without text, the number) added
// when `bit` is set, or when no bit at all is set and `when_empty` is.
struct wireless_bit {
  uint32_t bit;
  const char *text;
  int32_t number;
  bool when_empty;
};

// Opens the array `key`, adds the rows of `table` that `bits` selects, in
// table order, and closes it.
void wireless_add_bits(struct blob_buf *buf, const char *key, std::span<const wireless_bit> table,
                       uint32_t bits);

// 802.11 modes: "ac" leads although its bit is the highest.
inline constexpr wireless_bit wireless_hwmodes[] = {
    {0x10, "ac", 0, false}, {0x01, "a", 0, false}, {0x02, "b", 0, false},
    {0x04, "g", 0, false},  {0x08, "n", 0, false},
};

inline constexpr wireless_bit wireless_htmodes[] = {
    {0x01, "HT20", 0, false},  {0x02, "HT40", 0, false},     {0x04, "VHT20", 0, false},
    {0x08, "VHT40", 0, false}, {0x10, "VHT80", 0, false},    {0x20, "VHT80+80", 0, false},
    {0x40, "VHT160", 0, false},
};

inline constexpr wireless_bit wireless_wpa_versions[] = {
    {0x01, nullptr, 1, false},
    {0x02, nullptr, 2, false},
    {0x04, nullptr, 3, false},
};

inline constexpr wireless_bit wireless_auth_suites[] = {
    {0x04, "psk", 0, false}, {0x02, "802.1x", 0, false}, {0x08, "sae", 0, false},
    {0x10, "owe", 0, false}, {0x01, "none", 0, true},
};

inline constexpr wireless_bit wireless_wep_algs[] = {
    {0x01, "open", 0, false},
    {0x02, "shared", 0, false},
};

inline constexpr wireless_bit wireless_ciphers[] = {
    {0x02, "wep-40", 0, false}, {0x20, "wep-104", 0, false}, {0x04, "tkip", 0, false},
    {0x10, "ccmp", 0, false},   {0x08, "wrap", 0, false},    {0x40, "aes-ocb", 0, false},
    {0x80, "ckip", 0, false},   {0x01, "none", 0, true},
};

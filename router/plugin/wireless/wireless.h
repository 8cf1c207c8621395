// getWirelessDevices: the walk over the status of network.wireless and the
// live radio details read from libiwinfo.
#pragma once

#include <stdint.h>

#include <span>

#include "core/rpc.h"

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

// Copies a status reply of network.wireless into `buf`, enriched with the
// details of every interface and radio.
void wireless_status_walk(struct blob_buf *buf, struct blob_attr *msg);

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

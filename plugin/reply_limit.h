// The largest answer the bus carries: an answer's table, inside the bus's
// data message, must fit KIV_BUS_MAX_MSGLEN. Readers of files and scripts
// stop adding once their answer has outgrown it, rather than growing with
// whatever the input holds.
#pragma once

#include <stddef.h>

#include "plugin/platform.h"

// Room for the data message around the table: its header, the object id
// and the data attribute's header, with margin.
constexpr size_t reply_envelope_len = 64;
constexpr size_t reply_max_len = KIV_BUS_MAX_MSGLEN - reply_envelope_len;

// Bytes a blobmsg field named by name_len characters takes in a message,
// with value_len bytes of value.
constexpr size_t reply_field_len(size_t name_len, size_t value_len) {
  return sizeof(struct blob_attr) + ((sizeof(struct blobmsg_hdr) + name_len + 1 + 3) & ~size_t{3}) +
         ((value_len + 3) & ~size_t{3});
}

inline bool reply_fits(const struct blob_attr *head) {
  return blob_raw_len(head) <= reply_max_len;
}

// The largest answer the bus carries, for readers of files and scripts
// that stop adding once their answer has outgrown it rather than growing
// with whatever the input holds.
#pragma once

#include <stddef.h>

#include "core/rpc.h"

// Bytes an answer's table may take: one bus message less its framing.
constexpr size_t reply_max_len = KIV_BUS_MAX_MSGLEN - bus_frame_room;

// Bytes a blobmsg field named by name_len characters takes in a message,
// with value_len bytes of value.
constexpr size_t reply_field_len(size_t name_len, size_t value_len) {
  return sizeof(struct blob_attr) + ((sizeof(struct blobmsg_hdr) + name_len + 1 + 3) & ~size_t{3}) +
         ((value_len + 3) & ~size_t{3});
}

// The largest answer the bus carries, for readers of files and scripts
// that stop adding once their answer has outgrown it rather than growing
// with whatever the input holds; and room for a field laid out in place.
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

// The free bytes after the last field of buf's open table or array, where
// at least len of them are there and within the reach of a length (24
// bits); else nullptr. A writer may lay fields out there and then add
// them with reply_take.
inline void *reply_free(const struct blob_buf *buf, size_t len) {
  if (!buf->head)
    return nullptr;
  struct blob_attr *at = blob_next(buf->head);
  size_t end =
      static_cast<size_t>(reinterpret_cast<char *>(at) - static_cast<char *>(buf->buf)) + len;
  return end <= static_cast<size_t>(buf->buflen) && end <= BLOB_ATTR_LEN_MASK ? at : nullptr;
}

// The len bytes (a multiple of 4) written at at, where reply_free(buf,
// len) or more found room, added to buf's open table or array: its length
// as blob_new sets it, without the call.
inline void reply_take(struct blob_buf *buf, const void *at, size_t len) {
  size_t head_len = static_cast<size_t>(static_cast<const char *>(at) -
                                        reinterpret_cast<const char *>(buf->head)) +
                    len;
  uint32_t word = be32_to_cpu(buf->head->id_len) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
  buf->head->id_len = cpu_to_be32(word | static_cast<uint32_t>(head_len));
}

// Room for one whole attribute of len bytes (a multiple of 4, header
// included) after the last field of buf's open table or array, which the
// caller writes in full; nullptr when buf cannot take it. Where the
// buffer has the room, reply_free and reply_take; else as blob_new has
// it: the buffer grows, or the library refuses.
struct blob_attr *reply_room(struct blob_buf *buf, size_t len);

// Answer buffers grow only as far as one bus message can carry. The bus
// daemon disconnects a client that sends more, and for the host that means
// losing every object it serves; an answer that does not fit is refused
// here instead, and the call fails on its own.
#include <stdlib.h>
#include <string.h>

#include <array>

#include "core/reply_limit.h"
#include "core/rpc.h"

namespace {

// A buffer that could not grow carries this id in its root attribute.
// blob_buf_init writes the root afresh (id 0), which clears the mark with
// the content it stood for; the root's id never goes on the bus.
constexpr uint32_t reply_failed_id = BLOB_ATTR_ID_MASK >> BLOB_ATTR_ID_SHIFT;

struct blob_attr *reply_root(const struct blob_buf *buf) {
  return buf->head ? static_cast<struct blob_attr *>(buf->buf) : nullptr;
}

void reply_mark_failed(struct blob_buf *buf) {
  struct blob_attr *root = reply_root(buf);
  if (root)
    root->id_len |= cpu_to_be32(reply_failed_id << BLOB_ATTR_ID_SHIFT);
}

// Answer memory kept for the next calls: a large answer grows its buffer
// once, not on every call. Two blocks: getDHCPLeases builds one family
// beside the answer.
struct reply_spare {
  void *block;
  int len;
};
std::array<reply_spare, 2> reply_spares;

}  // namespace

void reply_buf_take(struct blob_buf *buf) {
  *buf = {};
  buf->grow = reply_grow;
  // the largest: the first buffer a call takes holds its answer
  reply_spare *best = nullptr;
  for (reply_spare &s : reply_spares)
    if (s.block && (!best || s.len > best->len))
      best = &s;
  if (best) {
    buf->buf = best->block;
    buf->buflen = best->len;
    *best = {};
  }
  blob_buf_init(buf, 0);
}

void reply_buf_give(struct blob_buf *buf) {
  for (reply_spare &s : reply_spares) {
    if (!s.block) {
      s = {buf->buf, buf->buflen};
      *buf = {};
      return;
    }
  }
  blob_buf_free(buf);
}

bool reply_grow(struct blob_buf *buf, int minlen) {
  size_t have = buf->buflen > 0 ? static_cast<size_t>(buf->buflen) : 0;
  size_t want = have + static_cast<size_t>(minlen > 0 ? minlen : 0);
  // Doubling keeps a reply of n fields O(n); no message fits in more than
  // the limit, so no buffer needs more.
  size_t len = have ? have * 2 : 4096;
  if (len < want)
    len = want;
  if (len > KIV_BUS_MAX_MSGLEN)
    len = KIV_BUS_MAX_MSGLEN;
  void *p = want <= len ? realloc(buf->buf, len) : nullptr;
  if (!p) {
    reply_mark_failed(buf);
    return false;
  }
  memset(static_cast<char *>(p) + have, 0, len - have);
  buf->buf = p;
  buf->buflen = static_cast<int>(len);
  return true;
}

bool reply_fits(const struct blob_buf *buf) {
  const struct blob_attr *root = reply_root(buf);
  return root && blob_id(root) != reply_failed_id &&
         blob_pad_len(root) + bus_frame_room <= static_cast<size_t>(KIV_BUS_MAX_MSGLEN);
}

void reply_put_payload(struct blob_buf *buf, const struct blob_attr *table) {
  size_t len = blob_len(table);
  if (len < sizeof(struct blob_attr))
    return;  // no attribute in it
  // one room for all of them (their padded lengths sum to a multiple of 4),
  // copied over it whole: blob_put_raw would take them for one attribute
  if (struct blob_attr *room = reply_room(buf, len))
    memcpy(room, blob_data(table), len);
}

struct blob_attr *reply_room(struct blob_buf *buf, size_t len) {
  void *at = reply_free(buf, len);
  if (at) {
    reply_take(buf, at, len);
    return static_cast<struct blob_attr *>(at);
  }
  return buf->head
             ? blob_new(buf, BLOBMSG_TYPE_UNSPEC, static_cast<int>(len - sizeof(struct blob_attr)))
             : nullptr;
}

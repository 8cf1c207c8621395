// A device's table laid out whole, field by field as blobmsg lays fields
// out, and added to the answer with one call: the answer of a thousand
// devices is some forty thousand fields, and a blobmsg call for each cost
// more than reading the kernel's dumps.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

#include "core/platform.h"
#include "core/reply_limit.h"

struct table_layout {
  uint8_t *bytes;  // local, or a heap copy once a table outgrows it
  size_t len, cap;
  bool failed;  // memory ran out: the table is not added
  alignas(4) uint8_t local[2048];
};

void table_layout_init(struct table_layout *l);
void table_layout_free(struct table_layout *l);
// Room for more bytes; false (and l->failed) when memory runs out.
bool table_layout_grow(struct table_layout *l, size_t more);
// Adds the one table laid out to buf; a table that could not be laid out
// fails the answer as a buffer that cannot grow does.
void table_layout_put(struct table_layout *l, struct blob_buf *buf);

inline void table_layout_header(uint8_t *at, int type, size_t raw_len) {
  uint32_t id_len =
      cpu_to_be32(BLOB_ATTR_EXTENDED | static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT |
                  static_cast<uint32_t>(raw_len));
  memcpy(at, &id_len, sizeof(id_len));
}

// Starts a field named name with value_len bytes of value to follow: its
// name, NUL and padding written, its header left for the end. Returns the
// field's offset, or SIZE_MAX when it does not fit.
inline size_t table_layout_start(struct table_layout *l, std::string_view name, size_t value_len) {
  size_t need = reply_field_len(name.size(), value_len);
  if (need > l->cap - l->len && !table_layout_grow(l, need))
    return SIZE_MAX;
  size_t at = l->len, head = reply_field_len(name.size(), 0);
  uint8_t *f = l->bytes + at;
  memset(f + head - 4, 0, 4);  // the NUL and padding after the name
  uint16_t n = cpu_to_be16(static_cast<uint16_t>(name.size()));
  memcpy(f + sizeof(struct blob_attr), &n, sizeof(n));
  if (!name.empty())  // an unnamed member's view may have no text at all
    memcpy(f + sizeof(struct blob_attr) + sizeof(n), name.data(), name.size());
  l->len = at + head;
  return at;
}

// A table or array: its members follow, table_layout_close ends it.
inline size_t table_layout_open(struct table_layout *l, std::string_view name) {
  return table_layout_start(l, name, 0);
}

inline void table_layout_close(struct table_layout *l, size_t at, int type) {
  if (at != SIZE_MAX)
    table_layout_header(l->bytes + at, type, l->len - at);
}

inline void table_layout_field(struct table_layout *l, int type, std::string_view name,
                               const void *value, size_t len) {
  size_t at = table_layout_start(l, name, len);
  if (at == SIZE_MAX)
    return;
  size_t end = at + reply_field_len(name.size(), len);
  // the value's padding: its last word cleared before the value goes in
  // (a fixed store, where a memset of the few bytes left would be a call)
  static constexpr uint32_t zero = 0;
  memcpy(l->bytes + end - sizeof(zero), &zero, sizeof(zero));
  uint8_t *v = l->bytes + l->len;
  memcpy(v, value, len);
  table_layout_header(l->bytes + at, type, l->len + len - at);
  l->len = end;
}

// A string goes in with its NUL.
inline void table_layout_text(struct table_layout *l, std::string_view name, const char *text) {
  table_layout_field(l, BLOBMSG_TYPE_STRING, name, text, strlen(text) + 1);
}

inline void table_layout_bool(struct table_layout *l, std::string_view name, bool v) {
  uint8_t b = v;
  table_layout_field(l, BLOBMSG_TYPE_INT8, name, &b, 1);
}

inline void table_layout_u32(struct table_layout *l, std::string_view name, uint32_t v) {
  v = cpu_to_be32(v);
  table_layout_field(l, BLOBMSG_TYPE_INT32, name, &v, sizeof(v));
}

inline void table_layout_u64(struct table_layout *l, std::string_view name, uint64_t v) {
  v = cpu_to_be64(v);
  table_layout_field(l, BLOBMSG_TYPE_INT64, name, &v, sizeof(v));
}

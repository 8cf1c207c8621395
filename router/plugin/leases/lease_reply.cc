// Lease entries laid out whole, in place of a blobmsg call per field
// (bench/leases measures the two): every field as blobmsg lays it out and
// taking the room reply_field_len gives it (the size the answer's limit is
// checked with), and the entry added to the reply with one call.
#include "leases/lease_reply.h"

#include <string.h>

#include "core/addr_text.h"
#include "core/reply_limit.h"
#include "core/rpc.h"

namespace {

struct lease_layout {
  // far more than the largest entry, whose texts come from one line
  alignas(4) uint8_t bytes[4 * lease_line_size];
  size_t len;
  bool full;  // a field did not fit: the entry is not added
};

void lease_layout_header(uint8_t *at, int type, size_t raw_len) {
  uint32_t id_len =
      cpu_to_be32(BLOB_ATTR_EXTENDED | static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT |
                  static_cast<uint32_t>(raw_len));
  memcpy(at, &id_len, sizeof(id_len));
}

// Starts a field of the name_len characters at name with value_len bytes
// of value to follow: its name, NUL and padding written, its header left
// for the end. Returns the field's offset.
inline size_t lease_layout_start(struct lease_layout *l, const char *name, size_t name_len,
                                 size_t value_len) {
  size_t at = l->len, head = reply_field_len(name_len, 0);
  if (reply_field_len(name_len, value_len) > sizeof(l->bytes) - at) {
    l->full = true;
    return at;
  }
  uint8_t *f = l->bytes + at;
  memset(f + head - 4, 0, 4);  // the NUL and padding after the name
  uint16_t n = cpu_to_be16(static_cast<uint16_t>(name_len));
  memcpy(f + sizeof(struct blob_attr), &n, sizeof(n));
  memcpy(f + sizeof(struct blob_attr) + sizeof(n), name, name_len);
  l->len = at + head;
  return at;
}

// A table or array of name: its members follow, lease_layout_end ends it.
size_t lease_layout_open(struct lease_layout *l, const char *name) {
  return lease_layout_start(l, name, strlen(name), 0);
}

void lease_layout_end(struct lease_layout *l, size_t at, int type) {
  if (!l->full)
    lease_layout_header(l->bytes + at, type, l->len - at);
}

inline void lease_layout_field(struct lease_layout *l, int type, const char *name,
                               const void *value, size_t len) {
  size_t name_len = strlen(name);
  size_t at = lease_layout_start(l, name, name_len, len);
  if (l->full)
    return;
  size_t end = at + reply_field_len(name_len, len);
  uint8_t *v = l->bytes + l->len;
  memcpy(v, value, len);
  memset(v + len, 0, end - l->len - len);  // the value's padding
  lease_layout_header(l->bytes + at, type, l->len + len - at);
  l->len = end;
}

// A string goes in with its NUL.
inline void lease_layout_text(struct lease_layout *l, const char *name, const char *text,
                              size_t len) {
  lease_layout_field(l, BLOBMSG_TYPE_STRING, name, text, len + 1);
}

// Address i of e: its text from the line when that is already the
// answer's, else formatted.
void lease_layout_addr(struct lease_layout *l, const char *name, const struct lease_entry *e,
                       uint32_t i) {
  if (const char *as_read = e->addr_text[i]) {
    lease_layout_text(l, name, as_read, strlen(as_read));
    return;
  }
  char text[INET6_ADDRSTRLEN];
  lease_layout_text(l, name, text, addr_text_format(e->af, &e->addr[i], text));
}

// "ip6addr", the first address or all zero without one, then "ip6addrs",
// whose first member is the same text.
void lease_layout_addrs6(struct lease_layout *l, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  const char *first = e->addr_text[0];
  size_t first_len = first ? strlen(first) : addr_text_format(e->af, &e->addr[0], text);
  if (!first)
    first = text;
  lease_layout_text(l, "ip6addr", first, first_len);
  size_t array = lease_layout_open(l, "ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++) {
    if (i == 0)
      lease_layout_text(l, "", first, first_len);
    else
      lease_layout_addr(l, "", e, i);
  }
  lease_layout_end(l, array, BLOBMSG_TYPE_ARRAY);
}

void lease_layout_string(struct lease_layout *l, const char *name, const char *text) {
  if (text)
    lease_layout_text(l, name, text, strlen(text));
}

// "macaddr" unless the lease names no hardware address.
void lease_layout_mac(struct lease_layout *l, const struct lease_entry *e) {
  if (!mac_is_zero(e->mac)) {
    char text[18];
    format_mac_at(text, e->mac);
    lease_layout_text(l, "macaddr", text, 17);
  }
}

// The entry, a table of name, with fields as fill writes them.
template <class Fill>
void lease_layout_put(struct blob_buf *buf, const char *name, Fill fill) {
  struct lease_layout layout;
  struct lease_layout *l = &layout;
  l->len = 0;
  l->full = false;
  size_t table = lease_layout_open(l, name);
  fill(l);
  lease_layout_end(l, table, BLOBMSG_TYPE_TABLE);
  if (!l->full && buf->head)
    blob_put_raw(buf, l->bytes, static_cast<unsigned int>(l->len));
}

}  // namespace

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  lease_layout_put(buf, "", [e](struct lease_layout *l) {
    if (e->expires == -1) {
      uint8_t no_end = 0;  // false: the lease has no end
      lease_layout_field(l, BLOBMSG_TYPE_INT8, "expires", &no_end, 1);
    } else {
      uint32_t left = cpu_to_be32(static_cast<uint32_t>(e->expires));
      lease_layout_field(l, BLOBMSG_TYPE_INT32, "expires", &left, 4);
    }
    lease_layout_string(l, "hostname", e->hostname);
    lease_layout_mac(l, e);
    lease_layout_string(l, "duid", e->duid);
    if (e->af == AF_INET6)
      lease_layout_addrs6(l, e);
    else
      lease_layout_addr(l, "ipaddr", e, 0);
  });
}

void lease_reply_duid_entry(struct blob_buf *buf, const struct lease_entry *e) {
  lease_layout_put(buf, e->duid, [e](struct lease_layout *l) {
    lease_layout_addrs6(l, e);
    lease_layout_string(l, "hostname", e->hostname);
    lease_layout_mac(l, e);
  });
}

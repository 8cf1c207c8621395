// Lease entries laid out whole, in place of a blobmsg call per field: the
// entry's size summed first from reply_field_len (the size the answer's
// limit is checked with), its room taken in the answer with one call, and
// every field written into it as blobmsg lays it out.
#include "leases/lease_reply.h"

#include <string.h>

#include <string_view>

#include "core/addr_text.h"
#include "core/reply_limit.h"
#include "core/rpc.h"

namespace {

// The texts of an entry's addresses: those of the line where they are
// already the answer's, the others written here.
struct lease_addr_texts {
  const char *at[lease_max_addrs];
  size_t len[lease_max_addrs];
  char written[lease_max_addrs][INET6_ADDRSTRLEN];
  std::string_view text(uint32_t i) const { return {at[i], len[i]}; }
};

// Address slot 0 always has a text ("::" or 0.0.0.0 without addresses),
// the others as many as the lease has.
void lease_addr_texts_fill(struct lease_addr_texts *t, const struct lease_entry *e) {
  uint32_t n = e->n_addr ? e->n_addr : 1;
  for (uint32_t i = 0; i < n; i++) {
    if (e->addr_text[i]) {
      t->at[i] = e->addr_text[i];
      t->len[i] = e->addr_text_len[i];
    } else {
      t->at[i] = t->written[i];
      t->len[i] = addr_text_format(e->af, &e->addr[i], t->written[i]);
    }
  }
}

// Bytes of a string field (its value with the NUL).
constexpr size_t lease_text_len(std::string_view name, size_t text_len) {
  return reply_field_len(name.size(), text_len + 1);
}

void lease_put_header(uint8_t *at, int type, size_t raw_len) {
  uint32_t id_len =
      cpu_to_be32(BLOB_ATTR_EXTENDED | static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT |
                  static_cast<uint32_t>(raw_len));
  memcpy(at, &id_len, sizeof(id_len));
}

// The name of the field at at; returns where its value goes. The room is
// all zero before: the NUL and padding need no writing.
inline uint8_t *lease_put_name(uint8_t *at, std::string_view name) {
  uint16_t n = cpu_to_be16(static_cast<uint16_t>(name.size()));
  memcpy(at + sizeof(struct blob_attr), &n, sizeof(n));
  memcpy(at + sizeof(struct blob_attr) + sizeof(n), name.data(), name.size());
  return at + reply_field_len(name.size(), 0);
}

// A field of len bytes of value; returns where the next field goes.
inline uint8_t *lease_put_field(uint8_t *at, int type, std::string_view name, const void *value,
                                size_t len) {
  uint8_t *v = lease_put_name(at, name);
  memcpy(v, value, len);
  lease_put_header(at, type, static_cast<size_t>(v - at) + len);
  return at + reply_field_len(name.size(), len);
}

// A string goes in with its NUL, which the room has already.
inline uint8_t *lease_put_text(uint8_t *at, std::string_view name, std::string_view text) {
  uint8_t *v = lease_put_name(at, name);
  memcpy(v, text.data(), text.size());
  lease_put_header(at, BLOBMSG_TYPE_STRING, static_cast<size_t>(v - at) + text.size() + 1);
  return at + lease_text_len(name, text.size());
}

// Bytes of a table or array before its members.
constexpr size_t lease_nest_len(std::string_view name) {
  return reply_field_len(name.size(), 0);
}

// "ip6addr", the first address or all zero without one, then "ip6addrs"
// with every address, whose first member is the same text.
size_t lease_addrs6_len(const struct lease_addr_texts *t, const struct lease_entry *e) {
  size_t len = lease_text_len("ip6addr", t->len[0]) + lease_nest_len("ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++)
    len += lease_text_len("", t->len[i]);
  return len;
}

uint8_t *lease_put_addrs6(uint8_t *at, const struct lease_addr_texts *t,
                          const struct lease_entry *e) {
  at = lease_put_text(at, "ip6addr", t->text(0));
  uint8_t *array = at;
  at = lease_put_name(at, "ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++)
    at = lease_put_text(at, "", t->text(i));
  lease_put_header(array, BLOBMSG_TYPE_ARRAY, static_cast<size_t>(at - array));
  return at;
}

constexpr size_t lease_mac_text_len = 17;

// "macaddr" unless the lease names no hardware address.
uint8_t *lease_put_mac(uint8_t *at, const struct lease_entry *e) {
  if (mac_is_zero(e->mac))
    return at;
  char text[lease_mac_text_len + 1];
  format_mac_at(text, e->mac);
  return lease_put_text(at, "macaddr", {text, lease_mac_text_len});
}

size_t lease_mac_len(const struct lease_entry *e) {
  return mac_is_zero(e->mac) ? 0 : lease_text_len("macaddr", lease_mac_text_len);
}

// Room for a table of len bytes in all, zeroed, in buf; nullptr when buf
// cannot take it.
uint8_t *lease_room(struct blob_buf *buf, size_t len) {
  if (!buf->head)
    return nullptr;
  void *room = blob_new(buf, BLOBMSG_TYPE_TABLE, static_cast<int>(len - sizeof(struct blob_attr)));
  if (room)
    memset(room, 0, len);
  return static_cast<uint8_t *>(room);
}

}  // namespace

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  struct lease_addr_texts t;
  lease_addr_texts_fill(&t, e);
  bool no_end = e->expires == -1;
  size_t len = lease_nest_len("") + reply_field_len(7, no_end ? 1 : 4) + lease_mac_len(e);
  if (e->hostname)
    len += lease_text_len("hostname", e->hostname_len);
  if (e->duid)
    len += lease_text_len("duid", e->duid_len);
  len += e->af == AF_INET6 ? lease_addrs6_len(&t, e) : lease_text_len("ipaddr", t.len[0]);

  uint8_t *room = lease_room(buf, len);
  if (!room)
    return;
  uint8_t *at = lease_put_name(room, "");
  if (no_end) {
    uint8_t none = 0;  // false: the lease has no end
    at = lease_put_field(at, BLOBMSG_TYPE_INT8, "expires", &none, 1);
  } else {
    uint32_t left = cpu_to_be32(static_cast<uint32_t>(e->expires));
    at = lease_put_field(at, BLOBMSG_TYPE_INT32, "expires", &left, 4);
  }
  if (e->hostname)
    at = lease_put_text(at, "hostname", {e->hostname, e->hostname_len});
  at = lease_put_mac(at, e);
  if (e->duid)
    at = lease_put_text(at, "duid", {e->duid, e->duid_len});
  if (e->af == AF_INET6)
    at = lease_put_addrs6(at, &t, e);
  else
    at = lease_put_text(at, "ipaddr", t.text(0));
  lease_put_header(room, BLOBMSG_TYPE_TABLE, static_cast<size_t>(at - room));
}

void lease_reply_duid_entry(struct blob_buf *buf, const struct lease_entry *e) {
  struct lease_addr_texts t;
  lease_addr_texts_fill(&t, e);
  std::string_view duid = {e->duid, e->duid_len};
  size_t len = lease_nest_len(duid) + lease_addrs6_len(&t, e) + lease_mac_len(e);
  if (e->hostname)
    len += lease_text_len("hostname", e->hostname_len);

  uint8_t *room = lease_room(buf, len);
  if (!room)
    return;
  uint8_t *at = lease_put_name(room, duid);
  at = lease_put_addrs6(at, &t, e);
  if (e->hostname)
    at = lease_put_text(at, "hostname", {e->hostname, e->hostname_len});
  at = lease_put_mac(at, e);
  lease_put_header(room, BLOBMSG_TYPE_TABLE, static_cast<size_t>(at - room));
}

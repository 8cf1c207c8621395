// Lease entries laid out whole, in place of a blobmsg call per field, in
// one pass over the entry: every field is written as blobmsg lays it out
// into the free end of the answer's buffer, where a bound of the entry's
// size fits, and the table then takes the bytes written (reply_take).
// Near the buffer's end (a few entries of an answer) the entry is written
// aside and added in exactly its room, which the buffer grows for or
// refuses. Each byte is written once: field names (all known here) as
// constant bytes, and of each text the word that holds its NUL zeroed
// before the text goes over it, so that no room is cleared first.
#include "leases/lease_reply.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <string_view>

#include "core/addr_text.h"
#include "core/reply_limit.h"
#include "core/rpc.h"

namespace {

// A field's name as the field holds it, between its header and its
// value: its length (big-endian), the name, the NUL and zeros up to a
// multiple of 4.
template <size_t N>
struct lease_field_name {
  static constexpr size_t len = N - 1;                                     // of the name
  static constexpr size_t size = (sizeof(uint16_t) + N + 3) & ~size_t{3};  // in the field
  static_assert(size == reply_field_len(len, 0) - sizeof(struct blob_attr));
  std::array<uint8_t, size> bytes;
};

template <size_t N>
constexpr lease_field_name<N> lease_name(const char (&s)[N]) {
  lease_field_name<N> name = {};
  name.bytes[0] = static_cast<uint8_t>((N - 1) >> 8);
  name.bytes[1] = static_cast<uint8_t>(N - 1);
  for (size_t i = 0; i + 1 < N; i++)
    name.bytes[2 + i] = static_cast<uint8_t>(s[i]);
  return name;
}

constexpr auto lease_name_none = lease_name("");  // of a table or an array member
constexpr auto lease_name_expires = lease_name("expires");
constexpr auto lease_name_hostname = lease_name("hostname");
constexpr auto lease_name_macaddr = lease_name("macaddr");
constexpr auto lease_name_duid = lease_name("duid");
constexpr auto lease_name_ipaddr = lease_name("ipaddr");
constexpr auto lease_name_ip6addr = lease_name("ip6addr");
constexpr auto lease_name_ip6addrs = lease_name("ip6addrs");

template <size_t N>
constexpr size_t lease_name_len(const lease_field_name<N> &) {
  return lease_field_name<N>::size;
}

// Bytes of a string field with the name given (its value with the NUL).
template <size_t N>
constexpr size_t lease_text_len(const lease_field_name<N> &, size_t text_len) {
  return reply_field_len(lease_field_name<N>::len, text_len + 1);
}

void lease_put_header(uint8_t *at, int type, size_t raw_len) {
  uint32_t id_len =
      cpu_to_be32(BLOB_ATTR_EXTENDED | static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT |
                  static_cast<uint32_t>(raw_len));
  memcpy(at, &id_len, sizeof(id_len));
}

// The word of at + offset's multiple of 4 below it zeroed: where a text
// of offset bytes from at puts its NUL and padding.
inline void lease_zero_tail(uint8_t *at, size_t offset) {
  constexpr uint32_t zero = 0;
  memcpy(at + (offset & ~size_t{3}), &zero, sizeof(zero));
}

// n bytes from src to dst: a few word moves for the short texts of an
// entry, cheaper than a call each. Neither side is read or written past n.
inline void lease_copy(uint8_t *dst, const char *src, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16)
      memcpy(dst + i, src + i, 16);
    memcpy(dst + n - 16, src + n - 16, 16);  // the last 16, over the loop's last bytes
  } else if (n >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n) {
    dst[0] = static_cast<uint8_t>(src[0]);
    dst[n / 2] = static_cast<uint8_t>(src[n / 2]);
    dst[n - 1] = static_cast<uint8_t>(src[n - 1]);
  }
}

// The header's place left for later and the name at at; returns where
// the value goes.
template <size_t N>
inline uint8_t *lease_put_name(uint8_t *at, const lease_field_name<N> &name) {
  memcpy(at + sizeof(struct blob_attr), name.bytes.data(), name.bytes.size());
  return at + sizeof(struct blob_attr) + name.bytes.size();
}

// A string field (the text with its NUL); returns where the next goes.
template <size_t N>
inline uint8_t *lease_put_text(uint8_t *at, const lease_field_name<N> &name,
                               std::string_view text) {
  uint8_t *v = lease_put_name(at, name);
  lease_zero_tail(v, text.size());
  lease_copy(v, text.data(), text.size());
  lease_put_header(at, BLOBMSG_TYPE_STRING, static_cast<size_t>(v - at) + text.size() + 1);
  return at + lease_text_len(name, text.size());
}

// A string field with the text of address i of e, which the line holds
// where it is already the answer's; the others are written here.
template <size_t N>
[[gnu::noinline]] uint8_t *lease_put_addr_written(uint8_t *at, const lease_field_name<N> &name,
                                                  const struct lease_entry *e, uint32_t i) {
  char text[INET6_ADDRSTRLEN];
  return lease_put_text(at, name, {text, addr_text_format(e->af, &e->addr[i], text)});
}

template <size_t N>
inline uint8_t *lease_put_addr(uint8_t *at, const lease_field_name<N> &name,
                               const struct lease_entry *e, uint32_t i) {
  if (!e->addr_text[i])
    return lease_put_addr_written(at, name, e, i);
  return lease_put_text(at, name, {e->addr_text[i], e->addr_text_len[i]});
}

// "ipaddr" for IPv4; for IPv6 "ip6addr", the first address, then
// "ip6addrs" with every address, whose first member is the same text.
// Slot 0 always has an address ("::" or 0.0.0.0 without addresses).
uint8_t *lease_put_addrs(uint8_t *at, const struct lease_entry *e) {
  if (e->af != AF_INET6)
    return lease_put_addr(at, lease_name_ipaddr, e, 0);
  at = lease_put_addr(at, lease_name_ip6addr, e, 0);
  uint8_t *array = at;
  at = lease_put_name(at, lease_name_ip6addrs);
  for (uint32_t i = 0; i < e->n_addr; i++)
    at = lease_put_addr(at, lease_name_none, e, i);
  lease_put_header(array, BLOBMSG_TYPE_ARRAY, static_cast<size_t>(at - array));
  return at;
}

constexpr size_t lease_mac_text_len = 17;

// "macaddr" unless the lease names no hardware address; the text is
// written in place.
uint8_t *lease_put_mac(uint8_t *at, const struct lease_entry *e) {
  if (mac_is_zero(e->mac))
    return at;
  uint8_t *v = lease_put_name(at, lease_name_macaddr);
  lease_zero_tail(v, lease_mac_text_len);
  format_mac_at(reinterpret_cast<char *>(v), e->mac);
  lease_put_header(at, BLOBMSG_TYPE_STRING, static_cast<size_t>(v - at) + lease_mac_text_len + 1);
  return at + lease_text_len(lease_name_macaddr, lease_mac_text_len);
}

uint8_t *lease_put_hostname(uint8_t *at, const struct lease_entry *e) {
  return e->hostname ? lease_put_text(at, lease_name_hostname, {e->hostname, e->hostname_len}) : at;
}

// "expires": seconds left as an int32, or false (an int8) for a lease
// without end.
constexpr size_t lease_expires_len = reply_field_len(7, 4);
static_assert(reply_field_len(7, 1) == lease_expires_len);

uint8_t *lease_put_expires(uint8_t *at, const struct lease_entry *e) {
  uint8_t *v = lease_put_name(at, lease_name_expires);
  uint32_t value = 0;  // false, then the padding
  int type = BLOBMSG_TYPE_INT8;
  size_t len = 1;
  if (e->expires != -1) {
    value = cpu_to_be32(static_cast<uint32_t>(e->expires));
    type = BLOBMSG_TYPE_INT32;
    len = 4;
  }
  memcpy(v, &value, sizeof(value));
  lease_put_header(at, type, static_cast<size_t>(v - at) + len);
  return at + lease_expires_len;
}

// The element of "dhcp_leases" or "dhcp6_leases" at at; returns its end.
uint8_t *lease_put_dhcp_entry(uint8_t *room, const struct lease_entry *e) {
  uint8_t *at = lease_put_name(room, lease_name_none);
  at = lease_put_expires(at, e);
  at = lease_put_hostname(at, e);
  at = lease_put_mac(at, e);
  if (e->duid)
    at = lease_put_text(at, lease_name_duid, {e->duid, e->duid_len});
  at = lease_put_addrs(at, e);
  lease_put_header(room, BLOBMSG_TYPE_TABLE, static_cast<size_t>(at - room));
  return at;
}

// The member of getDUIDHints at at, named by the DUID; returns its end.
uint8_t *lease_put_duid_entry(uint8_t *room, const struct lease_entry *e) {
  // the name: its length, the DUID, the NUL and padding
  constexpr size_t name_at = sizeof(struct blob_attr) + sizeof(uint16_t);
  lease_zero_tail(room, name_at + e->duid_len);
  uint16_t name_len = cpu_to_be16(static_cast<uint16_t>(e->duid_len));
  memcpy(room + sizeof(struct blob_attr), &name_len, sizeof(name_len));
  lease_copy(room + name_at, e->duid, e->duid_len);
  uint8_t *at = room + reply_field_len(e->duid_len, 0);
  at = lease_put_addrs(at, e);
  at = lease_put_hostname(at, e);
  at = lease_put_mac(at, e);
  lease_put_header(room, BLOBMSG_TYPE_TABLE, static_cast<size_t>(at - room));
  return at;
}

// At least the bytes of either entry of e: every field with its longest
// padding, each address text at its longest.
size_t lease_entry_bound(const struct lease_entry *e) {
  constexpr size_t longest_addr = INET6_ADDRSTRLEN - 1;
  constexpr size_t fixed =
      sizeof(struct blob_attr) + lease_name_len(lease_name_none) + lease_expires_len +
      lease_text_len(lease_name_macaddr, lease_mac_text_len) +
      lease_text_len(lease_name_hostname, 3) + lease_text_len(lease_name_duid, 3) +
      reply_field_len(3, 0) +  // a DUID's name beyond its text
      lease_text_len(lease_name_ip6addr, longest_addr) + reply_field_len(8, 0);
  return fixed + e->hostname_len + e->duid_len +
         (e->n_addr ? e->n_addr : 1) * lease_text_len(lease_name_none, longest_addr);
}

// The entry near the end of buf's memory: written aside, then added in
// exactly its room, or not at all.
template <uint8_t *write(uint8_t *, const struct lease_entry *)>
[[gnu::noinline]] void lease_reply_aside(struct blob_buf *buf, const struct lease_entry *e,
                                         size_t bound) {
  alignas(4) uint8_t room[2048];  // any entry the reader gives: its texts share one line
  uint8_t *aside = bound <= sizeof(room) ? room : static_cast<uint8_t *>(malloc(bound));
  if (!aside)
    return;
  size_t len = static_cast<size_t>(write(aside, e) - aside);
  if (struct blob_attr *at = reply_room(buf, len))
    memcpy(at, aside, len);
  if (aside != room)
    free(aside);
}

template <uint8_t *write(uint8_t *, const struct lease_entry *)>
void lease_reply_put(struct blob_buf *buf, const struct lease_entry *e) {
  size_t bound = lease_entry_bound(e);
  uint8_t *room = static_cast<uint8_t *>(reply_free(buf, bound));
  if (!room)
    return lease_reply_aside<write>(buf, e, bound);
  reply_take(buf, room, static_cast<size_t>(write(room, e) - room));
}

}  // namespace

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  lease_reply_put<lease_put_dhcp_entry>(buf, e);
}

void lease_reply_duid_entry(struct blob_buf *buf, const struct lease_entry *e) {
  lease_reply_put<lease_put_duid_entry>(buf, e);
}

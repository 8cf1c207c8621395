#include "leases/lease_reply.h"

#include <arpa/inet.h>
#include <string.h>

#include "plugin/rpc.h"

// Lengths are known here, so strings go in as fields of that length:
// the same bytes as blobmsg_add_string, without measuring each text again.
namespace {

void lease_reply_string(struct blob_buf *buf, const char *name, const char *text, size_t len) {
  blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, text, static_cast<unsigned int>(len + 1));
}

}  // namespace

void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e) {
  char first[INET6_ADDRSTRLEN], text[INET6_ADDRSTRLEN];
  size_t first_len = lease_addr_format(AF_INET6, &e->addr[0], first);
  lease_reply_string(buf, "ip6addr", first, first_len);
  void *array = blobmsg_open_array(buf, "ip6addrs");
  if (e->n_addr > 0)  // slot 0 again, already written out
    lease_reply_string(buf, nullptr, first, first_len);
  for (uint32_t i = 1; i < e->n_addr; i++)
    lease_reply_string(buf, nullptr, text, lease_addr_format(AF_INET6, &e->addr[i], text));
  blobmsg_close_array(buf, array);
}

void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e) {
  static constexpr uint8_t no_mac[6] = {};
  if (memcmp(e->mac, no_mac, sizeof(no_mac)))
    lease_reply_string(buf, "macaddr", mac_format(e->mac), 17);  // always six pairs and five colons
}

// ---- one getDHCPLeases entry, written whole ----
//
// The entry's table is laid out in a local buffer as blobmsg lays it out
// (a 4-byte big-endian id and length, a padded name header, the payload,
// zero padding to 4 bytes) and added with one blob_put_raw(): nine
// blobmsg calls a lease cost more than the rest of its reply.

namespace {

// The blobmsg header of a key: its length, the name and a NUL, padded.
struct lease_key {
  uint8_t bytes[16];
  uint32_t len;
};

constexpr lease_key lease_key_of(const char *name) {
  lease_key k = {};
  uint32_t n = 0;
  while (name[n])
    n++;
  k.bytes[0] = static_cast<uint8_t>(n >> 8);
  k.bytes[1] = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++)
    k.bytes[2 + i] = static_cast<uint8_t>(name[i]);
  k.len = (2 + n + 1 + BLOB_ATTR_ALIGN - 1) & ~static_cast<uint32_t>(BLOB_ATTR_ALIGN - 1);
  return k;
}

constexpr lease_key lease_key_none = lease_key_of(""), lease_key_expires = lease_key_of("expires"),
                    lease_key_hostname = lease_key_of("hostname"), lease_key_macaddr = lease_key_of("macaddr"),
                    lease_key_duid = lease_key_of("duid"), lease_key_ipaddr = lease_key_of("ipaddr"),
                    lease_key_ip6addr = lease_key_of("ip6addr"), lease_key_ip6addrs = lease_key_of("ip6addrs");

struct lease_blob {
  uint8_t *p;
};

void lease_blob_id(uint8_t *at, int type, size_t len) {
  uint32_t id_len = htonl(BLOB_ATTR_EXTENDED | (static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT) |
                          static_cast<uint32_t>(len));
  memcpy(at, &id_len, sizeof(id_len));
}

// Starts a field: id placeholder and name; returns where its payload goes.
uint8_t *lease_blob_start(struct lease_blob *b, const lease_key &k) {
  memcpy(b->p + 4, k.bytes, k.len);
  return b->p + 4 + k.len;
}

// Ends the field that started at b->p with its payload ending at end.
void lease_blob_end(struct lease_blob *b, int type, uint8_t *end) {
  size_t len = static_cast<size_t>(end - b->p);
  lease_blob_id(b->p, type, len);
  size_t padded = (len + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1);
  // the buffer has room past any field: pad with one store, not a call
  static constexpr uint8_t zero_pad[BLOB_ATTR_ALIGN] = {};
  memcpy(end, zero_pad, sizeof(zero_pad));
  b->p += padded;
}

void lease_blob_string(struct lease_blob *b, const lease_key &k, const char *text, size_t len) {
  uint8_t *at = lease_blob_start(b, k);
  memcpy(at, text, len);
  at[len] = '\0';
  lease_blob_end(b, BLOBMSG_TYPE_STRING, at + len + 1);
}

// The address's text, which also goes to *text when asked for.
size_t lease_blob_addr(struct lease_blob *b, const lease_key &k, int af, const union lease_addr *a,
                       const char **text = nullptr) {
  uint8_t *at = lease_blob_start(b, k);
  size_t len = lease_addr_format(af, a, reinterpret_cast<char *>(at));
  if (text)
    *text = reinterpret_cast<const char *>(at);
  lease_blob_end(b, BLOBMSG_TYPE_STRING, at + len + 1);
  return len;
}

}  // namespace

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  // name and DUID together fit the line; ten addresses and the keys add less
  // than 1 KiB
  alignas(4) uint8_t local[sizeof(e->line) + 1536 + BLOB_ATTR_ALIGN];
  struct lease_blob b = {local};
  uint8_t *table = b.p;
  b.p = lease_blob_start(&b, lease_key_none);

  if (e->expires == -1) {
    uint8_t *at = lease_blob_start(&b, lease_key_expires);
    *at = 0;  // false: the lease has no end
    lease_blob_end(&b, BLOBMSG_TYPE_INT8, at + 1);
  } else {
    uint8_t *at = lease_blob_start(&b, lease_key_expires);
    uint32_t v = htonl(static_cast<uint32_t>(e->expires));
    memcpy(at, &v, sizeof(v));
    lease_blob_end(&b, BLOBMSG_TYPE_INT32, at + sizeof(v));
  }
  if (e->hostname)
    lease_blob_string(&b, lease_key_hostname, e->hostname, strlen(e->hostname));
  static constexpr uint8_t no_mac[6] = {};
  if (memcmp(e->mac, no_mac, sizeof(no_mac)))
    lease_blob_string(&b, lease_key_macaddr, mac_format(e->mac), 17);
  if (e->duid)
    lease_blob_string(&b, lease_key_duid, e->duid, strlen(e->duid));
  if (e->af == AF_INET6) {
    const char *first;
    size_t first_len = lease_blob_addr(&b, lease_key_ip6addr, AF_INET6, &e->addr[0], &first);
    uint8_t *array = b.p;
    b.p = lease_blob_start(&b, lease_key_ip6addrs);
    if (e->n_addr > 0)  // slot 0 again, already written out
      lease_blob_string(&b, lease_key_none, first, first_len);
    for (uint32_t i = 1; i < e->n_addr; i++)
      lease_blob_addr(&b, lease_key_none, AF_INET6, &e->addr[i]);
    uint8_t *end = b.p;
    b.p = array;
    lease_blob_end(&b, BLOBMSG_TYPE_ARRAY, end);
  } else {
    lease_blob_addr(&b, lease_key_ipaddr, AF_INET, &e->addr[0]);
  }

  uint8_t *end = b.p;
  b.p = table;
  lease_blob_end(&b, BLOBMSG_TYPE_TABLE, end);
  blob_put_raw(buf, local, static_cast<unsigned int>(b.p - local));
}

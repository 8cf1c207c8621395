#include "leases/lease_reply.h"

#include <string.h>

#include "plugin/rpc.h"

// Lengths are known here, so strings go in as fields of that length:
// the same bytes as blobmsg_add_string, without measuring each text again.
static void lease_reply_string(struct blob_buf *buf, const char *name, const char *text, size_t len) {
  blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, text, static_cast<unsigned int>(len + 1));
}

void lease_reply_addr(struct blob_buf *buf, const char *name, int af, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  size_t len = lease_addr_format(af, &e->addr[0], text);
  lease_reply_string(buf, name, text, len);
}

void lease_reply_addrs(struct blob_buf *buf, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  void *array = blobmsg_open_array(buf, "ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++)
    lease_reply_string(buf, nullptr, text, lease_addr_format(AF_INET6, &e->addr[i], text));
  blobmsg_close_array(buf, array);
}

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
  static constexpr uint8_t kNone[6] = {};
  if (memcmp(e->mac, kNone, sizeof(kNone)))
    lease_reply_string(buf, "macaddr", format_mac(e->mac), 17);  // always six pairs and five colons
}

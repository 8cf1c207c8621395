#include "leases/lease_reply.h"

#include <string.h>

#include "plugin/rpc.h"

void lease_reply_addr(struct blob_buf *buf, const char *name, int af, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  blobmsg_add_string(buf, name, lease_addr_text(af, &e->addr[0], text));
}

void lease_reply_addrs(struct blob_buf *buf, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  void *array = blobmsg_open_array(buf, "ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++)
    blobmsg_add_string(buf, nullptr, lease_addr_text(AF_INET6, &e->addr[i], text));
  blobmsg_close_array(buf, array);
}

void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e) {
  static constexpr uint8_t kNone[6] = {};
  if (memcmp(e->mac, kNone, sizeof(kNone)))
    blobmsg_add_string(buf, "macaddr", format_mac(e->mac));
}

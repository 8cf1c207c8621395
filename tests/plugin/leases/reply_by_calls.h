// A lease entry as the plain blobmsg calls write it: what the plugin's own
// entry writer is held to, byte for byte, by the unit tests and the
// answers' fuzz target.
#pragma once

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/rpc.h"
#include "leases/lease.h"

namespace lease_ref {

inline std::string mac_text(const uint8_t *mac) {
  char text[18];
  snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return text;
}

inline void put_mac(struct blob_buf *buf, const struct lease_entry *e) {
  static const uint8_t none[6] = {};
  if (memcmp(e->mac, none, 6))
    blobmsg_add_string(buf, "macaddr", mac_text(e->mac).c_str());
}

inline void put_addrs(struct blob_buf *buf, const struct lease_entry *e) {
  char text[INET6_ADDRSTRLEN];
  if (e->af != AF_INET6) {
    blobmsg_add_string(buf, "ipaddr", inet_ntop(AF_INET, &e->addr[0], text, sizeof(text)));
    return;
  }
  blobmsg_add_string(buf, "ip6addr", inet_ntop(AF_INET6, &e->addr[0], text, sizeof(text)));
  void *array = blobmsg_open_array(buf, "ip6addrs");
  for (uint32_t i = 0; i < e->n_addr; i++)
    blobmsg_add_string(buf, nullptr, inet_ntop(AF_INET6, &e->addr[i], text, sizeof(text)));
  blobmsg_close_array(buf, array);
}

// An entry of getDHCPLeases's arrays.
inline void dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  void *table = blobmsg_open_table(buf, nullptr);
  if (e->expires == -1)
    blobmsg_add_u8(buf, "expires", 0);
  else
    blobmsg_add_u32(buf, "expires", static_cast<uint32_t>(e->expires));
  if (e->hostname)
    blobmsg_add_string(buf, "hostname", e->hostname);
  put_mac(buf, e);
  if (e->duid)
    blobmsg_add_string(buf, "duid", e->duid);
  put_addrs(buf, e);
  blobmsg_close_table(buf, table);
}

// A member of getDUIDHints's table, named by its DUID.
inline void duid_entry(struct blob_buf *buf, const struct lease_entry *e) {
  void *table = blobmsg_open_table(buf, e->duid);
  put_addrs(buf, e);
  if (e->hostname)
    blobmsg_add_string(buf, "hostname", e->hostname);
  put_mac(buf, e);
  blobmsg_close_table(buf, table);
}

}  // namespace lease_ref

// getDHCPLeases: the IPv4 and IPv6 leases of the lease files, or those of
// one family ("family": 4 or 6; 0 or absent for both).
#include <arpa/inet.h>

#include "leases/lease.h"
#include "leases/lease_reply.h"
#include "plugin/rpc.h"

namespace {

void dhcp_leases_entry(const struct lease_entry *e) {
  void *table = blobmsg_open_table(&reply_buf, nullptr);
  if (e->expires == -1)
    blobmsg_add_u8(&reply_buf, "expires", 0);  // false: the lease has no end
  else
    blobmsg_add_u32(&reply_buf, "expires", static_cast<uint32_t>(e->expires));
  if (e->hostname)
    blobmsg_add_string(&reply_buf, "hostname", e->hostname);
  lease_reply_mac(&reply_buf, e);
  if (e->duid)
    blobmsg_add_string(&reply_buf, "duid", e->duid);
  if (e->af == AF_INET6) {
    lease_reply_addrs6(&reply_buf, e);
  } else {
    lease_reply_addr(&reply_buf, "ipaddr", AF_INET, e);
  }
  blobmsg_close_table(&reply_buf, table);
}

// One array of one family; the files are opened and read from the start
// for each pass.
void dhcp_leases_pass(int af) {
  void *array = blobmsg_open_array(&reply_buf, af == AF_INET ? "dhcp_leases" : "dhcp6_leases");
  lease_open();
  while (const struct lease_entry *e = lease_next_family(af))
    dhcp_leases_entry(e);
  lease_close();
  blobmsg_close_array(&reply_buf, array);
}

}  // namespace

int rpc_get_dhcp_leases(RPC_HANDLER_ARGS) {
  (void)obj, (void)method;
  struct blob_attr *tb[1] = {};
  if (msg)
    blobmsg_parse(rpc_dhcp_leases_policy, 1, tb, blob_data(msg), blob_len(msg));

  bool v4 = true, v6 = true;
  if (tb[0]) {
    switch (static_cast<int32_t>(blobmsg_get_u32(tb[0]))) {
      case 0: break;
      case 4: v6 = false; break;
      case 6: v4 = false; break;
      default: return UBUS_STATUS_INVALID_ARGUMENT;
    }
  }

  blob_buf_init(&reply_buf, 0);
  if (v4)
    dhcp_leases_pass(AF_INET);
  if (v6)
    dhcp_leases_pass(AF_INET6);
  return reply_send(ctx, req);
}

// getDHCPLeases: the IPv4 and IPv6 leases of the lease files, or those of
// one family ("family": 4 or 6; 0 or absent for both).
#include <arpa/inet.h>

#include "leases/lease.h"
#include "leases/lease_reply.h"
#include "plugin/rpc.h"

namespace {

// The IPv6 leases while a read of both families fills the IPv4 array in
// reply_buf; reused from call to call like reply_buf.
struct blob_buf dhcp6_buf;

const char *dhcp_leases_key(int af) {
  return af == AF_INET ? "dhcp_leases" : "dhcp6_leases";
}

// The leases of one family; only that family's lines are parsed in full.
void dhcp_leases_one(int af) {
  void *array = blobmsg_open_array(&reply_buf, dhcp_leases_key(af));
  struct lease_window w = {&reply_buf, nullptr, nullptr};
  lease_open();
  while (const struct lease_entry *e = lease_next_family(af))
    lease_window_entry(&w, e);
  lease_close();
  lease_window_close(&w);
  blobmsg_close_array(&reply_buf, array);
}

// Both families from one read of each file: IPv4 leases go straight into
// their array, IPv6 leases into dhcp6_buf, which becomes the second array
// once the first is closed.
void dhcp_leases_both() {
  void *array = blobmsg_open_array(&reply_buf, dhcp_leases_key(AF_INET));
  blob_buf_init(&dhcp6_buf, 0);
  struct lease_window v4 = {&reply_buf, nullptr, nullptr}, v6 = {&dhcp6_buf, nullptr, nullptr};
  lease_open();
  while (const struct lease_entry *e = lease_next())
    lease_window_entry(e->af == AF_INET6 ? &v6 : &v4, e);
  lease_close();
  lease_window_close(&v4);
  lease_window_close(&v6);
  blobmsg_close_array(&reply_buf, array);
  blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_ARRAY, dhcp_leases_key(AF_INET6),
                    blob_data(dhcp6_buf.head), blob_len(dhcp6_buf.head));
}

}  // namespace

int rpc_get_dhcp_leases(RPC_HANDLER_ARGS) {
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
  if (v4 && v6)
    dhcp_leases_both();
  else
    dhcp_leases_one(v4 ? AF_INET : AF_INET6);
  return reply_send(ctx, req);
}

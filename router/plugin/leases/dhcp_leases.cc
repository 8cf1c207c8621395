// getDHCPLeases: the IPv4 and IPv6 leases of the lease files, or those of
// one family ("family": 4 or 6; 0 or absent for both).
#include "core/rpc.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"

namespace {

const char *dhcp_leases_key(int af) {
  return af == AF_INET ? "dhcp_leases" : "dhcp6_leases";
}

// The leases of one family; only that family's lines are parsed in full.
void dhcp_leases_one(struct rpc_request *rq, int af) {
  void *array = blobmsg_open_array(&rq->buf, dhcp_leases_key(af));
  struct lease_stream s;
  lease_open(&s, &rq->files_failed);
  while (const struct lease_entry *e = lease_next_family(&s, af))
    lease_reply_dhcp_entry(&rq->buf, e);
  lease_close(&s);
  blobmsg_close_array(&rq->buf, array);
}

// Both families in one read of the files. The IPv4 array is written in
// the answer as the leases come; the IPv6 entries, which the answer holds
// after it, gather in a buffer of their own, as bounded as the answer's,
// and go in whole once the IPv4 array is closed. False when they outgrew
// one bus message.
bool dhcp_leases_both(struct rpc_request *rq) {
  struct blob_buf v6 = {};
  v6.grow = reply_grow;
  blob_buf_init(&v6, 0);
  void *v4_array = blobmsg_open_array(&rq->buf, dhcp_leases_key(AF_INET));
  struct lease_stream s;
  lease_open(&s, &rq->files_failed);
  while (const struct lease_entry *e = lease_next(&s))
    lease_reply_dhcp_entry(e->af == AF_INET6 ? &v6 : &rq->buf, e);
  lease_close(&s);
  blobmsg_close_array(&rq->buf, v4_array);

  void *v6_array = blobmsg_open_array(&rq->buf, dhcp_leases_key(AF_INET6));
  reply_put_payload(&rq->buf, v6.head);
  blobmsg_close_array(&rq->buf, v6_array);
  bool fits = reply_fits(&v6);
  blob_buf_free(&v6);
  return fits;
}

}  // namespace

int rpc_get_dhcp_leases(struct ubus_context *ctx, struct ubus_object *,
                        struct ubus_request_data *req, const char *, struct blob_attr *msg) {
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

  struct rpc_request rq;
  rpc_request_init(&rq, ctx, req, nullptr);
  bool fits = true;
  if (v4 && v6)
    fits = dhcp_leases_both(&rq);
  else
    dhcp_leases_one(&rq, v4 ? AF_INET : AF_INET6);
  return rpc_request_finish(&rq, fits ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR);
}

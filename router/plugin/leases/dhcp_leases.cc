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

// How a build of both families ended.
enum class dhcp_build { done, too_big, odhcpd_ipv4 };

// Both families, each built where it belongs, and no byte of the answer
// moved once written. dnsmasq's files come first in the stream: their
// IPv4 leases go in place, their IPv6 leases gather in a buffer of their
// own (as bounded as the answer's), copied whole as the first members of
// the IPv6 array once the IPv4 array is closed. odhcpd's IPv6 leases then
// go in place. odhcpd's files rarely hold an IPv4 lease, which belongs
// before every IPv6 one: without `twice` the build stops at the first
// (odhcpd_ipv4); with it, odhcpd's files are read once for each family.
// The stream s is read from its start.
dhcp_build dhcp_leases_build(struct rpc_request *rq, struct lease_stream *s, bool twice) {
  struct blob_buf v6;
  reply_buf_take(&v6);
  void *v4_array = blobmsg_open_array(&rq->buf, dhcp_leases_key(AF_INET));
  const struct lease_entry *e;
  while ((e = lease_next(s)) && !e->odhcpd)
    lease_reply_dhcp_entry(e->af == AF_INET6 ? &v6 : &rq->buf, e);
  // the first odhcpd file that holds a lease, read again from its start
  const uint32_t odhcpd = e ? s->current : s->count;
  if (twice) {
    lease_rewind(s, odhcpd);
    while ((e = lease_next_family(s, AF_INET)))
      lease_reply_dhcp_entry(&rq->buf, e);
  }
  blobmsg_close_array(&rq->buf, v4_array);

  void *v6_array = blobmsg_open_array(&rq->buf, dhcp_leases_key(AF_INET6));
  reply_put_payload(&rq->buf, v6.head);
  dhcp_build end = reply_fits(&v6) ? dhcp_build::done : dhcp_build::too_big;
  reply_buf_give(&v6);
  lease_rewind(s, odhcpd);
  while ((e = lease_next_family(s, twice ? AF_INET6 : 0))) {
    if (e->af == AF_INET) {
      end = dhcp_build::odhcpd_ipv4;
      break;
    }
    lease_reply_dhcp_entry(&rq->buf, e);
  }
  blobmsg_close_array(&rq->buf, v6_array);
  return end;
}

// False when the answer outgrew one bus message.
// Each file is opened once.
bool dhcp_leases_both(struct rpc_request *rq) {
  struct lease_stream s;
  lease_open(&s, &rq->files_failed);
  dhcp_build end = dhcp_leases_build(rq, &s, false);
  if (end == dhcp_build::odhcpd_ipv4) {
    // the answer afresh from the same files, odhcpd's read twice
    blob_buf_init(&rq->buf, 0);
    lease_rewind(&s, 0);
    end = dhcp_leases_build(rq, &s, true);
  }
  lease_close(&s);
  return end == dhcp_build::done;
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

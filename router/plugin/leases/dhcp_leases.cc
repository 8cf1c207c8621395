// getDHCPLeases: the IPv4 and IPv6 leases of the lease files, or those of
// one family ("family": 4 or 6; 0 or absent for both).
#include <string.h>

#include "core/file.h"
#include "core/rpc.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"

namespace {

// A read of both families writes the IPv4 array first. While it is open,
// IPv6 leases wait in dhcp6_buf; once the odhcpd files start (dnsmasq's
// all come first), the IPv4 array is closed, the IPv6 array opened after
// it, and IPv6 leases go straight in, while the rare IPv4 lease of odhcpd
// waits in dhcp4_late to be put at the end of its array. Both buffers are
// reused from call to call like reply_buf.
struct blob_buf dhcp6_buf, dhcp4_late;

const char *dhcp_leases_key(int af) {
  return af == AF_INET ? "dhcp_leases" : "dhcp6_leases";
}

// The leases of one family; only that family's lines are parsed in full.
void dhcp_leases_one(int af) {
  void *array = blobmsg_open_array(&reply_buf, dhcp_leases_key(af));
  lease_open();
  while (const struct lease_entry *e = lease_next_family(af))
    lease_reply_dhcp_entry(&reply_buf, e);
  lease_close();
  blobmsg_close_array(&reply_buf, array);
}

size_t dhcp_leases_offset(const struct blob_attr *attr) {
  return static_cast<size_t>(reinterpret_cast<const char *>(attr) -
                             static_cast<const char *>(reply_buf.buf));
}

// Entries written elsewhere (len bytes at data), after the last field of
// the open array: room made for them as for one field, then copied over.
void dhcp_leases_append(const void *data, size_t len) {
  if (!len)
    return;
  if (struct blob_attr *room = blob_new(&reply_buf, BLOBMSG_TYPE_UNSPEC,
                                        static_cast<int>(len - sizeof(struct blob_attr))))
    memcpy(room, data, len);
}

// The entries of dhcp4_late at the end of the IPv4 array, whose attribute
// lies at v4_at, with the IPv6 array (the last field) moved up for them.
void dhcp_leases_put_late(size_t v4_at) {
  size_t extra = blob_len(dhcp4_late.head);
  if (!extra)
    return;
  // room at the end, which the IPv6 array moves into
  struct blob_attr *room =
      blob_new(&reply_buf, BLOBMSG_TYPE_UNSPEC, static_cast<int>(extra - sizeof(struct blob_attr)));
  if (!room)
    return;  // the answer does not fit: the buffer says so
  char *base = static_cast<char *>(reply_buf.buf);
  auto *v4 = reinterpret_cast<struct blob_attr *>(base + v4_at);
  char *v4_end = base + v4_at + blob_pad_len(v4);
  memmove(v4_end + extra, v4_end, static_cast<size_t>(reinterpret_cast<char *>(room) - v4_end));
  memcpy(v4_end, blob_data(dhcp4_late.head), extra);
  blob_set_raw_len(v4, static_cast<unsigned int>(blob_raw_len(v4) + extra));
}

void dhcp_leases_both() {
  void *v4_array = blobmsg_open_array(&reply_buf, dhcp_leases_key(AF_INET)), *v6_array = nullptr;
  size_t v4_at = dhcp_leases_offset(reply_buf.head);
  blob_buf_init(&dhcp6_buf, 0);
  blob_buf_init(&dhcp4_late, 0);
  struct blob_buf *v4_buf = &reply_buf, *v6_buf = &dhcp6_buf;
  // closes the IPv4 array and opens the IPv6 one with what waited
  auto switch_arrays = [&] {
    blobmsg_close_array(&reply_buf, v4_array);
    v6_array = blobmsg_open_array(&reply_buf, dhcp_leases_key(AF_INET6));
    dhcp_leases_append(blob_data(dhcp6_buf.head), blob_len(dhcp6_buf.head));
    v4_buf = &dhcp4_late;
    v6_buf = &reply_buf;
  };
  lease_open();
  while (const struct lease_entry *e = lease_next()) {
    if (!v6_array && e->odhcpd)
      switch_arrays();
    lease_reply_dhcp_entry(e->af == AF_INET6 ? v6_buf : v4_buf, e);
  }
  lease_close();
  if (!v6_array)
    switch_arrays();
  blobmsg_close_array(&reply_buf, v6_array);
  dhcp_leases_put_late(v4_at);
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
  if (file_failed())
    return UBUS_STATUS_UNKNOWN_ERROR;
  return reply_send(ctx, req);
}

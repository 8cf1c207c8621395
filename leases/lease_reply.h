// Address fields of a lease in a reply, shared by getDHCPLeases and
// getDUIDHints.
#pragma once

#include "leases/lease.h"
#include "leases/lease_addr.h"
#include "plugin/platform.h"

// name: the text of slot 0 in family af, added even when the lease has no
// address (then all zero).
void lease_reply_addr(struct blob_buf *buf, const char *name, int af, const struct lease_entry *e);
// "ip6addr" as above with AF_INET6, then "ip6addrs": every address of
// the lease, slot 0 included.
void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e);
// "macaddr" unless the lease names no hardware address.
void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e);
// One element of "dhcp_leases" or "dhcp6_leases" (by the lease's family),
// as blobmsg calls would write it, in one piece.
void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e);

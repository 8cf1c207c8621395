// Fields of a lease in a reply, shared by getDHCPLeases and getDUIDHints.
#pragma once

#include "leases/lease.h"
#include "plugin/platform.h"

// "ip6addr": the text of slot 0, added even when the lease has no address
// (then all zero); then "ip6addrs": every address.
void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e);
// "macaddr" unless the lease names no hardware address.
void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e);
// One element of "dhcp_leases" or "dhcp6_leases" (by the lease's family):
// all of it, or nothing where buf cannot take all of it.
void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e);

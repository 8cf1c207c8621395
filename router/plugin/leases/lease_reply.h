// The lease entries of the replies of getDHCPLeases and getDUIDHints, each
// added whole, or not at all where buf cannot take all of it.
#pragma once

#include "core/platform.h"
#include "leases/lease.h"

// One element of "dhcp_leases" or "dhcp6_leases" (by the lease's family).
void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e);
// The member of getDUIDHints for the DUID of e (which it must have).
void lease_reply_duid_entry(struct blob_buf *buf, const struct lease_entry *e);

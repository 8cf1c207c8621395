// Address fields of a lease in a reply, shared by getDHCPLeases and
// getDUIDHints.
#pragma once

#include "leases/lease.h"
#include "leases/lease_addr.h"
#include "plugin/platform.h"

// "ip6addr": the text of slot 0, added even when the lease has no address
// (then all zero); then "ip6addrs": every address, slot 0 included.
void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e);
// "macaddr" unless the lease names no hardware address.
void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e);
// One element of "dhcp_leases" or "dhcp6_leases" (by the lease's family),
// as blobmsg calls would write it, in one piece.
void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e);

// Entries written one after the other into room that buf makes ahead, a
// window at a time, instead of a call to make room for each. Nothing else
// may be added to buf until lease_window_close.
struct lease_window {
  struct blob_buf *buf;
  uint8_t *at, *end;  // the room left, or nullptr
};
// lease_reply_dhcp_entry into the window.
void lease_window_entry(struct lease_window *w, const struct lease_entry *e);
// Gives back the room not taken.
void lease_window_close(struct lease_window *w);

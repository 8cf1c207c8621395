// Source 3: the current DHCP leases, of both families. Expired leases count
// like any other.
#include "hosts/hints.h"
#include "leases/lease.h"

void hints_from_leases(struct host_hints *hh) {
  struct lease_stream s;
  lease_open(&s, &hh->rq.files_failed);
  // A table that outgrew the bus reads no further.
  for (const struct lease_entry *lease = lease_next(&s); lease && !hh->hints_full;
       lease = lease_next(&s)) {
    // A lease without a hardware address names no host.
    if (mac_is_zero(lease->mac))
      continue;
    struct host_hint *hint = host_hint_get(hh, lease->mac);
    if (!hint)
      continue;
    if (lease->n_addr >= 1 && lease->af == AF_INET)
      host_hint_fill_ipv4(hint, &lease->addr[0].in);
    else if (lease->n_addr >= 1 && lease->af == AF_INET6)
      host_hint_fill_ipv6(hint, &lease->addr[0].in6);
    host_hint_fill_name(hint, lease->hostname);
  }
  lease_close(&s);
}

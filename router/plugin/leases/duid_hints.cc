// getDUIDHints: one member per DHCPv6 client identifier, from the first
// lease that names it, in the order the identifiers first appear.
#include <stdlib.h>
#include <string.h>

#include "core/file.h"
#include "core/keyed_node.h"
#include "core/reply_limit.h"
#include "core/rpc.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"

namespace {

// A DUID already reported: the node, then the DUID text it is keyed by.
struct duid_seen {
  struct avl_node node;
};

// Reports e unless its DUID was reported already; a member that cannot be
// had leaves the DUID out, to be tried again by a later lease. False when
// the answer has outgrown one bus message: the set then grows no further.
bool duid_hints_add(struct avl_tree *seen, const struct lease_entry *e) {
  if (avl_find(seen, e->duid))
    return true;
  if (!keyed_node_insert<struct duid_seen>(seen, e->duid, strlen(e->duid) + 1))
    return true;
  lease_reply_duid_entry(&reply_buf, e);
  return reply_fits(&reply_buf);
}

}  // namespace

int rpc_get_duid_hints(RPC_HANDLER_ARGS) {
  struct avl_tree seen;
  avl_init(&seen, avl_strcmp, false, nullptr);

  blob_buf_init(&reply_buf, 0);
  lease_open();
  bool fits = true;
  while (const struct lease_entry *e = lease_next()) {
    if (e->af == AF_INET6 && e->duid && !(fits = duid_hints_add(&seen, e)))
      break;
  }
  lease_close();
  bool failed = file_failed();

  struct duid_seen *member, *next;
  avl_remove_all_elements(&seen, member, node, next) free(member);
  if (!fits || failed)
    return UBUS_STATUS_UNKNOWN_ERROR;

  return reply_send(ctx, req);
}

// getDUIDHints: one member per DHCPv6 client identifier, from the first
// lease that names it, in the order the identifiers first appear.
#include <stdlib.h>
#include <string.h>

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
bool duid_hints_add(struct blob_buf *buf, struct avl_tree *seen, const struct lease_entry *e) {
  if (avl_find(seen, e->duid))
    return true;
  if (!keyed_node_insert<struct duid_seen>(seen, e->duid, strlen(e->duid) + 1))
    return true;
  lease_reply_duid_entry(buf, e);
  return reply_fits(buf);
}

}  // namespace

int rpc_get_duid_hints(struct ubus_context *ctx, struct ubus_object *,
                       struct ubus_request_data *req, const char *, struct blob_attr *) {
  struct avl_tree seen;
  avl_init(&seen, avl_strcmp, false, nullptr);

  struct rpc_request rq;
  rpc_request_init(&rq, ctx, req, nullptr);
  struct lease_stream s;
  lease_open(&s, &rq.files_failed);
  bool fits = true;
  while (const struct lease_entry *e = lease_next(&s)) {
    if (e->af == AF_INET6 && e->duid && !(fits = duid_hints_add(&rq.buf, &seen, e)))
      break;
  }
  lease_close(&s);

  struct duid_seen *member, *next;
  avl_remove_all_elements(&seen, member, node, next) free(member);
  return rpc_request_finish(&rq, fits ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR);
}

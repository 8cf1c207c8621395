// getHostHints: the five local sources in their order, then the names.
#include <stdlib.h>

#include "hosts/hints.h"

namespace {

void host_hints_release(struct rpc_request *rq) {
  free(container_of(rq, struct host_hints, rq));
}

}  // namespace

int rpc_get_host_hints(struct ubus_context *ctx, struct ubus_object *,
                       struct ubus_request_data *req, const char *, struct blob_attr *) {
  auto *hh = static_cast<struct host_hints *>(calloc(1, sizeof(struct host_hints)));
  if (!hh)
    return UBUS_STATUS_UNKNOWN_ERROR;
  rpc_request_init(&hh->rq, ctx, req, host_hints_release);
  // The answer goes out from here or from the lookup's callback.
  rpc_request_defer(&hh->rq);
  host_hints_init(hh);

  // The order matters: most fields keep the first value a source gives.
  hints_from_neighbours(hh);
  hints_from_dhcp(hh);
  hints_from_ethers(hh);
  hints_from_interfaces(hh);
  // A file that could not be read whole fails the answer as one too big.
  if (hh->rq.files_failed)
    hh->hints_full = true;

  // An answer that could not fit in one bus message fails without a lookup.
  if (hh->hints_full) {
    host_hints_finish(hh);
    return UBUS_STATUS_OK;
  }
  host_hints_resolve(hh);
  return UBUS_STATUS_OK;
}

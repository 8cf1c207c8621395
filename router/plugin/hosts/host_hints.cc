// getHostHints: the five local sources in their order, then the names.
#include "core/file.h"
#include "hosts/hints.h"

int rpc_get_host_hints(RPC_HANDLER_ARGS) {
  struct deferred_request *dr = deferred_request_new(ctx, req);
  if (!dr)
    return UBUS_STATUS_UNKNOWN_ERROR;
  host_hints_init(dr);

  // The order matters: most fields keep the first value a source gives.
  hints_from_neighbours(dr);
  hints_from_dhcp(dr);
  hints_from_ethers(dr);
  hints_from_interfaces(dr);
  // A file that could not be read whole fails the answer as one too big.
  if (file_failed())
    dr->hints_full = true;

  // An answer that could not fit in one bus message fails without a lookup.
  if (dr->hints_full) {
    host_hints_finish(dr);
    return UBUS_STATUS_OK;
  }
  // The request stays deferred; the answer goes out from here or from the
  // lookup's callback.
  host_hints_resolve(dr);
  return UBUS_STATUS_OK;
}

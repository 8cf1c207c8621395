// Placeholder until the host hints method is built: answers "not supported".
#include "plugin/rpc.h"

int rpc_get_host_hints(RPC_HANDLER_ARGS) {
  (void)ctx, (void)obj, (void)req, (void)method, (void)msg;
  return UBUS_STATUS_NOT_SUPPORTED;
}

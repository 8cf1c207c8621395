// getDSLStatus: runs the platform's DSL control script and answers with
// the fields of its output.
#include <stdio.h>

#include "dsl/dsl.h"

namespace {

constexpr const char *dsl_command = "/etc/init.d/dsl_control kivstat";

}  // namespace

int rpc_get_dsl_status(RPC_HANDLER_ARGS) {
  (void)obj, (void)method, (void)msg;
  FILE *out = popen(dsl_command, "r");
  if (!out)
    return UBUS_STATUS_NOT_FOUND;

  blob_buf_init(&reply_buf, 0);
  dsl_read_fields(out, &reply_buf);
  // The script's exit status says nothing the output does not.
  pclose(out);

  return reply_send(ctx, req);
}

// getBoardJSON: /etc/board.json passed through as it stands.
#include "plugin/rpc.h"

int rpc_get_board_json(RPC_HANDLER_ARGS) {
  (void)obj, (void)method, (void)msg;
  blob_buf_init(&reply_buf, 0);
  if (!blobmsg_add_json_from_file(&reply_buf, "/etc/board.json"))
    return UBUS_STATUS_UNKNOWN_ERROR;
  return reply_send(ctx, req);
}

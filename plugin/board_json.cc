// getBoardJSON: /etc/board.json passed through as it stands.
#include <stdlib.h>
#include <string.h>

#include "plugin/file.h"
#include "plugin/rpc.h"

namespace {

constexpr const char *board_path = "/etc/board.json";

// The board file read through the plugin's own opening rule, parsed as the
// JSON library parses a file. A NUL byte would end the text early, where
// the library's file reader sees it and refuses the file; so refuse it too.
bool board_add(struct blob_buf *buf) {
  size_t len = 0;
  char *text = file_read_regular(board_path, file_max_board, &len);
  if (!text)
    return false;
  bool ok = strlen(text) == len && blobmsg_add_json_from_string(buf, text);
  free(text);
  return ok;
}

}  // namespace

int rpc_get_board_json(RPC_HANDLER_ARGS) {
  blob_buf_init(&reply_buf, 0);
  bool ok = board_add(&reply_buf);
  // Taken in any case: the mark of a failed file belongs to this call.
  if (file_failed() || !ok)
    return UBUS_STATUS_UNKNOWN_ERROR;
  return reply_send(ctx, req);
}

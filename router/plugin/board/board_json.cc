// getBoardJSON: /etc/board.json passed through as it stands.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/file.h"
#include "core/rpc.h"

namespace {

constexpr const char *board_path = "/etc/board.json";

// Whether every number below attr is finite. The JSON library takes
// 1e400 for infinity (and NaN, Infinity as words), which no JSON text can
// carry on: a board that holds one cannot be passed through as it stands.
// The parser's depth limit bounds the recursion.
bool board_finite(struct blob_attr *attr) {
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, attr, rem) {
    switch (blobmsg_type(cur)) {
      case BLOBMSG_TYPE_DOUBLE:
        if (!isfinite(blobmsg_get_double(cur)))
          return false;
        break;
      case BLOBMSG_TYPE_TABLE:
      case BLOBMSG_TYPE_ARRAY:
        if (!board_finite(cur))
          return false;
        break;
      default: break;
    }
  }
  return true;
}

// The board file read through the plugin's own opening rule, parsed as the
// JSON library parses a file. A NUL byte would end the text early, where
// the library's file reader sees it and refuses the file; so refuse it too.
bool board_add(struct blob_buf *buf, bool *failed) {
  size_t len = 0;
  char *text = file_read_regular(board_path, file_max_board, &len, failed);
  if (!text)
    return false;
  bool ok = strlen(text) == len && blobmsg_add_json_from_string(buf, text);
  free(text);
  return ok && board_finite(buf->head);
}

}  // namespace

int rpc_get_board_json(struct ubus_context *ctx, struct ubus_object *,
                       struct ubus_request_data *req, const char *, struct blob_attr *) {
  struct rpc_request rq;
  rpc_request_init(&rq, ctx, req, nullptr);
  bool ok = board_add(&rq.buf, &rq.files_failed);
  return rpc_request_finish(&rq, ok ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR);
}

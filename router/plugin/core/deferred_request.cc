// Deferred replies: an incoming request answered after its handler has
// returned, with a reply buffer of its own.
#include <stdlib.h>

#include "core/rpc.h"

struct deferred_request *deferred_request_new(struct ubus_context *ctx,
                                              struct ubus_request_data *req) {
  auto *dr = static_cast<struct deferred_request *>(calloc(1, sizeof(struct deferred_request)));
  if (!dr)
    return nullptr;
  dr->ctx = ctx;
  dr->buf.grow = reply_grow;
  blob_buf_init(&dr->buf, 0);
  ubus_defer_request(ctx, req, &dr->req);
  return dr;
}

int deferred_request_finish(struct deferred_request *dr, int status) {
  // An answer the bus cannot carry fails the call, as in reply_send.
  if (status == UBUS_STATUS_OK && !reply_fits(&dr->buf))
    status = UBUS_STATUS_UNKNOWN_ERROR;
  if (status == UBUS_STATUS_OK)
    ubus_send_reply(dr->ctx, &dr->req, dr->buf.head);
  ubus_complete_deferred_request(dr->ctx, &dr->req, status);
  blob_buf_free(&dr->buf);
  free(dr);
  return status;
}

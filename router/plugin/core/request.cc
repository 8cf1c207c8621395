// The record of one call and its answer, immediate or deferred.
#include "core/request.h"

#include "core/rpc.h"

void rpc_request_init(struct rpc_request *rq, struct ubus_context *ctx,
                      struct ubus_request_data *req, void (*release)(struct rpc_request *rq)) {
  *rq = {};
  rq->ctx = ctx;
  rq->req = req;
  rq->release = release;
  rq->buf.grow = reply_grow;
  blob_buf_init(&rq->buf, 0);
}

void rpc_request_defer(struct rpc_request *rq) {
  ubus_defer_request(rq->ctx, rq->req, &rq->deferred);
  rq->req = &rq->deferred;
  rq->is_deferred = true;
}

int rpc_request_finish(struct rpc_request *rq, int status) {
  // A method that read a failed file fails whole rather than answer part
  // of it, and an answer the bus cannot carry would take the host off it.
  if (status == UBUS_STATUS_OK && (rq->files_failed || !reply_fits(&rq->buf)))
    status = UBUS_STATUS_UNKNOWN_ERROR;
  if (status == UBUS_STATUS_OK)
    ubus_send_reply(rq->ctx, rq->req, rq->buf.head);
  if (rq->is_deferred)
    ubus_complete_deferred_request(rq->ctx, rq->req, status);
  blob_buf_free(&rq->buf);
  if (rq->release)
    rq->release(rq);
  return status;
}

// Outgoing calls: sending, their answers, completion and abort.
//
// A request is in ctx->requests from the moment it is sent until its
// status arrives, the connection is lost or it is aborted. Its callbacks
// may release it, so nothing touches a request after calling one.
#include <stdlib.h>
#include <string.h>

#include "conn.h"

namespace {

// The root of an empty blob_buf: what a call without arguments carries.
struct blob_attr *request_empty_table() {
  static uint32_t empty;
  empty = cpu_to_be32(sizeof(struct blob_attr));
  return reinterpret_cast<struct blob_attr *>(&empty);
}

void request_wake_wait(struct ubus_context *ctx, uint32_t seq, int status) {
  struct ubus_sync_wait *w = wait_find(ctx, seq);
  if (w && !w->on_frame) {
    w->done = true;
    w->status = status;
  }
}

void request_finish(struct ubus_context *ctx, struct ubus_request *req, int status) {
  list_del_init(&req->list);
  req->status_msg = true;
  req->status_code = status;
  request_wake_wait(ctx, req->seq, status);
  if (req->complete_cb)
    req->complete_cb(req, status);
}

}  // namespace

struct ubus_request *request_find(struct ubus_context *ctx, uint32_t seq) {
  struct ubus_request *req;
  list_for_each_entry(req, &ctx->requests, list) {
    if (req->seq == seq)
      return req;
  }
  return nullptr;
}

void request_frame(struct ubus_context *ctx, struct ubus_request *req, struct ubus_frame *f) {
  if (f->h.type == UBUS_MSG_DATA) {
    struct blob_attr *data = frame_blob(f, UBUS_ATTR_DATA);
    if (data && req->data_cb)
      req->data_cb(req, UBUS_MSG_DATA, data);
    return;
  }
  if (f->h.type == UBUS_MSG_STATUS) {
    uint32_t status = UBUS_STATUS_UNKNOWN_ERROR;
    ubus_wire::get_u32(f->a, UBUS_ATTR_STATUS, &status);
    if (f->fd >= 0 && req->fd_cb) {
      int fd = f->fd;
      f->fd = -1;
      uint32_t seq = req->seq;
      req->fd_cb(req, fd);
      if (request_find(ctx, seq) != req)
        return;  // aborted from its fd callback
    }
    request_finish(ctx, req, static_cast<int>(status));
  }
}

void request_fail_all(struct ubus_context *ctx, int status) {
  while (!list_empty(&ctx->requests)) {
    struct ubus_request *req = list_first_entry(&ctx->requests, struct ubus_request, list);
    request_finish(ctx, req, status);
  }
}

extern "C" {

int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd) {
  memset(req, 0, sizeof(*req));
  INIT_LIST_HEAD(&req->list);
  req->fd = -1;
  if (!method)
    return UBUS_STATUS_INVALID_ARGUMENT;
  // As on the platform: arguments past the bus's limit are not sent, and
  // a call that cannot be sent (the connection is lost) is an invalid
  // argument; the connection stays as it is.
  if (msg && blob_pad_len(msg) > ubus_wire::max_msglen)
    return UBUS_STATUS_INVALID_ARGUMENT;
  if (ctx->state->lost)
    return UBUS_STATUS_INVALID_ARGUMENT;
  if (!msg)
    msg = request_empty_table();
  req->ctx = ctx;
  req->peer = obj;
  req->seq = wait_next_seq(ctx);

  ubus_wire::builder b(UBUS_MSG_INVOKE, req->seq, obj);
  b.add_u32(UBUS_ATTR_OBJID, obj);
  b.add_str(UBUS_ATTR_METHOD, method);
  b.add(UBUS_ATTR_DATA, msg, static_cast<uint32_t>(blob_raw_len(msg)));
  // Sent, but not yet listed: as on the platform, its answers reach it
  // only once ubus_complete_request_async (or a synchronous
  // ubus_complete_request) asks for them, and are dropped before.
  return conn_send(ctx, b, fd) == UBUS_STATUS_OK ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                      struct blob_attr *msg, struct ubus_request *req) {
  return ubus_invoke_async_fd(ctx, obj, method, msg, req, -1);
}

void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req) {
  if (list_empty(&req->list))
    list_add_tail(&req->list, &ctx->requests);
  // Answers may already be queued: let the loop look at them.
  conn_schedule(ctx);
}

// As on the platform: a request that has ended ends again (its complete
// callback runs once more with the same status); one that timed out is
// waited for again; a timeout ends it with UBUS_STATUS_TIMEOUT through its
// complete callback, without cancelling the call at the daemon.
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout) {
  if (req->status_msg) {
    if (req->complete_cb)
      req->complete_cb(req, req->status_code);
    return req->status_code;
  }
  if (ctx->state->lost)
    return UBUS_STATUS_CONNECTION_FAILED;
  if (list_empty(&req->list))
    list_add_tail(&req->list, &ctx->requests);
  struct ubus_sync_wait w = {};
  w.seq = req->seq;
  req->blocked = true;
  int ret = wait_run(ctx, &w, timeout);
  if (w.done)
    return ret;
  // Timed out or lost; the request is still outstanding.
  req->blocked = false;
  if (ret == UBUS_STATUS_TIMEOUT) {
    list_del_init(&req->list);
    if (req->complete_cb)
      req->complete_cb(req, ret);
    return ret;
  }
  request_finish(ctx, req, ret);
  return ret;
}

int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout) {
  struct ubus_request req;
  int ret = ubus_invoke_async(ctx, obj, method, msg, &req);
  if (ret != UBUS_STATUS_OK)
    return ret;
  req.data_cb = cb;
  req.priv = priv;
  return ubus_complete_request(ctx, &req, timeout);
}

void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req) {
  if (list_empty(&req->list))
    return;  // already ended
  list_del_init(&req->list);
  req->cancelled = true;
  // A wait on it (from inside its own data callback) ends here.
  struct ubus_sync_wait *w = wait_find(ctx, req->seq);
  if (w && !w->on_frame) {
    w->done = true;
    w->status = UBUS_STATUS_UNKNOWN_ERROR;
  }
  // Tell the daemon, so that it forgets the call; best effort.
  ubus_wire::builder b(UBUS_MSG_CANCEL, req->seq, req->peer);
  conn_send(ctx, b);
}

}  // extern "C"

// Asynchronous calls to other bus objects.
//
// A deferred handler defers its rpc_request, starts one upstream_call
// whose private pointer is that request, and returns. The call's reply
// callback runs exactly once: with the first data reply, or with -1 and no
// message when the call ends without data or 2000 ms pass first.
#include <stdlib.h>

#include "core/rpc.h"

namespace {

constexpr int upstream_limit_ms = 2000;

// One asynchronous call to another bus object, limited to 2000 ms.
struct upstream_call {
  struct ubus_request req;  // first: the callback's request leads here
  struct uloop_timeout timeout;
  struct ubus_context *ctx;
  upstream_reply_cb cb;
};

struct upstream_call *upstream_from_request(struct ubus_request *request) {
  return container_of(request, struct upstream_call, req);
}

void upstream_data_cb(struct ubus_request *request, int type, struct blob_attr *msg) {
  struct upstream_call *call = upstream_from_request(request);
  upstream_reply_cb cb = call->cb;
  call->cb = nullptr;  // later data replies of this call are dropped
  if (cb)
    cb(request, type, msg);
}

// The end of the call, whatever its status: a failed method is a call
// without data to the caller.
void upstream_complete_cb(struct ubus_request *request, int) {
  struct upstream_call *call = upstream_from_request(request);
  upstream_reply_cb cb = call->cb;
  call->cb = nullptr;
  if (cb)
    cb(request, -1, nullptr);
  uloop_timeout_cancel(&call->timeout);
  free(call);
}

void upstream_timeout_cb(struct uloop_timeout *timeout) {
  struct upstream_call *call = container_of(timeout, struct upstream_call, timeout);
  upstream_reply_cb cb = call->cb;
  call->cb = nullptr;
  if (cb)
    cb(&call->req, -1, nullptr);
  // Forgotten by the bus library: a late answer finds no request.
  ubus_abort_request(call->ctx, &call->req);
  free(call);
}

}  // namespace

bool upstream_call_invoke(struct ubus_context *ctx, const char *path, const char *method,
                          struct blob_buf *args, upstream_reply_cb cb, void *priv) {
  uint32_t id;
  // Arguments beyond the bus's limit would take the host off the bus.
  if (args && !reply_fits(args))
    return false;
  if (ubus_lookup_id(ctx, path, &id) != UBUS_STATUS_OK)
    return false;

  struct blob_buf empty = {};
  if (!args) {
    blob_buf_init(&empty, 0);
    args = &empty;
  }

  bool started = false;
  auto *call = static_cast<struct upstream_call *>(calloc(1, sizeof(struct upstream_call)));
  if (call) {
    call->ctx = ctx;
    if (ubus_invoke_async_fd(ctx, id, method, args->head, &call->req, -1) == UBUS_STATUS_OK) {
      call->cb = cb;
      call->req.priv = priv;
      call->req.data_cb = upstream_data_cb;
      call->req.complete_cb = upstream_complete_cb;
      ubus_complete_request_async(ctx, &call->req);
      call->timeout.cb = upstream_timeout_cb;
      uloop_timeout_set(&call->timeout, upstream_limit_ms);
      started = true;
    } else {
      free(call);
    }
  }
  if (args == &empty)
    blob_buf_free(&empty);
  return started;
}

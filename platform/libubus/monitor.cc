// Monitoring: the daemon's copies of every message it receives and sends,
// handed to the context's monitor_cb as soon as they arrive, also in the
// middle of a synchronous wait, as the platform's library does.
#include "conn.h"

namespace {

struct blob_buf monitor_buf;

}  // namespace

void monitor_deliver(struct ubus_context *ctx, struct ubus_frame *f) {
  struct blob_attr *data = frame_blob(f, UBUS_ATTR_DATA);
  if (data && ctx->monitor_cb)
    ctx->monitor_cb(ctx, f->h.seq, data);
}

void monitor_take_queued(struct ubus_context *ctx) {
  struct ubus_frame *f, *tmp;
  list_for_each_entry_safe(f, tmp, &ctx->pending, list) {
    if (f->h.type != UBUS_MSG_MONITOR)
      continue;
    list_del(&f->list);
    monitor_deliver(ctx, f);
    frame_free(f);
  }
}

extern "C" {

// The platform's library builds the call in the buffer that holds its
// (empty) arguments, so the arguments it sends are the call's own object
// and method attributes; other monitors see them so, and so here.
int __ubus_monitor(struct ubus_context *ctx, const char *type) {
  blob_buf_init(&monitor_buf, 0);
  blob_put_int32(&monitor_buf, UBUS_ATTR_OBJID, UBUS_SYSTEM_OBJECT_MONITOR);
  blob_put_string(&monitor_buf, UBUS_ATTR_METHOD, type);
  return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_MONITOR, type, monitor_buf.head, nullptr, nullptr,
                     1000);
}

}  // extern "C"

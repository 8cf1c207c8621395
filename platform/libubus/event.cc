// Events: a listener is an anonymous object of ours that ubusd calls with
// each event whose type matches one of its patterns; sending hands an
// event to ubusd, which routes it.
#include <stddef.h>

#include "conn.h"

namespace {

// The bus answers both without a timeout, as the platform's does.
constexpr int event_timeout_ms = 0;

int event_handler_call(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *type, struct blob_attr *msg) {
  (void)req;
  auto *ev = reinterpret_cast<struct ubus_event_handler *>(reinterpret_cast<char *>(obj) -
                                                           offsetof(ubus_event_handler, obj));
  if (ev->cb)
    ev->cb(ctx, ev, type, msg);
  return UBUS_STATUS_OK;
}

// Without a name: it takes every event, whatever its type.
constexpr struct ubus_method event_method = {nullptr, event_handler_call, 0, 0, nullptr, 0};

void event_status_frame(struct ubus_context *ctx, struct ubus_sync_wait *w, struct ubus_frame *f) {
  (void)ctx;
  if (f->h.type != UBUS_MSG_STATUS)
    return;
  uint32_t status = UBUS_STATUS_UNKNOWN_ERROR;
  ubus_wire::get_u32(f->a, UBUS_ATTR_STATUS, &status);
  w->status = static_cast<int>(status);
  w->done = true;
}

int event_request(struct ubus_context *ctx, ubus_wire::builder &b) {
  // What cannot be sent is an invalid argument, as on the platform.
  if (ctx->state->lost)
    return UBUS_STATUS_INVALID_ARGUMENT;
  return wait_control(ctx, b, event_status_frame, nullptr, event_timeout_ms);
}

}  // namespace

extern "C" {

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern) {
  struct ubus_object *obj = &ev->obj;
  if (!obj->id) {
    obj->methods = &event_method;
    obj->n_methods = 1;
    // Named, it would need a type as well to be listed; half of it is wrong.
    if (!obj->name != !obj->type)
      return UBUS_STATUS_INVALID_ARGUMENT;
    int ret = ubus_add_object(ctx, obj);
    if (ret != UBUS_STATUS_OK)
      return ret;
  }
  ubus_wire::builder b(UBUS_MSG_EVENT_LISTEN, wait_next_seq(ctx), UBUS_SYSTEM_OBJECT_EVENT);
  b.add_u32(UBUS_ATTR_OBJID, obj->id);
  if (pattern)
    b.add_str(UBUS_ATTR_OBJPATH, pattern);
  return event_request(ctx, b);
}

int ubus_send_event(struct ubus_context *ctx, const char *type, struct blob_attr *data) {
  if (!type || !data)
    return UBUS_STATUS_INVALID_ARGUMENT;
  ubus_wire::builder b(UBUS_MSG_EVENT_SEND, wait_next_seq(ctx), UBUS_SYSTEM_OBJECT_EVENT);
  b.add_str(UBUS_ATTR_METHOD, type);
  b.add(UBUS_ATTR_DATA, data, static_cast<uint32_t>(blob_raw_len(data)));
  return event_request(ctx, b);
}

}  // extern "C"

// Listing objects and finding one's id.
#include <string.h>

#include "conn.h"

namespace {

// As on the platform, a lookup waits for the daemon without a timeout.
constexpr int lookup_timeout_ms = 0;

struct lookup_state {
  ubus_lookup_handler_t cb;
  void *priv;
};

void lookup_frame(struct ubus_context *ctx, struct ubus_sync_wait *w, struct ubus_frame *f) {
  auto *ls = static_cast<struct lookup_state *>(w->priv);
  if (f->h.type == UBUS_MSG_LOOKUP_ENTRY) {
    // data lives on this function's stack, so cb must not keep the pointer after it returns.
    struct ubus_object_data data = {};
    data.path = ubus_wire::get_str(f->a, UBUS_ATTR_OBJPATH);
    // An entry without a path or an id is skipped; the wait goes on until the status frame.
    if (!data.path || !ubus_wire::get_u32(f->a, UBUS_ATTR_OBJID, &data.id))
      return;
    ubus_wire::get_u32(f->a, UBUS_ATTR_OBJTYPE, &data.type_id);
    data.signature = frame_blob(f, UBUS_ATTR_SIGNATURE);
    if (ls->cb)
      ls->cb(ctx, &data, ls->priv);
    return;
  }
  if (f->h.type == UBUS_MSG_STATUS) {
    // Starts as an error because 0 would mean success.
    uint32_t status = UBUS_STATUS_UNKNOWN_ERROR;
    ubus_wire::get_u32(f->a, UBUS_ATTR_STATUS, &status);
    w->status = static_cast<int>(status);
    w->done = true;
  }
}

struct lookup_id_state {
  uint32_t *id;
  bool found;
};

// A pattern may match several objects: the first one's id is kept.
void lookup_id_cb(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv) {
  (void)ctx;
  auto *st = static_cast<struct lookup_id_state *>(priv);
  if (!st->found)
    *st->id = obj->id;
  st->found = true;
}

}  // namespace

extern "C" {

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv) {
  ubus_wire::builder b(UBUS_MSG_LOOKUP, wait_next_seq(ctx), 0);
  if (path)
    b.add_str(UBUS_ATTR_OBJPATH, path);
  struct lookup_state ls = {cb, priv};
  // A lookup that cannot be sent is an invalid argument, as on the platform.
  if (ctx->state->lost)
    return UBUS_STATUS_INVALID_ARGUMENT;
  return wait_control(ctx, b, lookup_frame, &ls, lookup_timeout_ms);
}

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id) {
  if (!path || !id)
    return UBUS_STATUS_INVALID_ARGUMENT;
  struct lookup_id_state st = {id, false};
  return ubus_lookup(ctx, path, lookup_id_cb, &st);
}

}  // extern "C"

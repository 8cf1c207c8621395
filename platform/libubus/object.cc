// Our objects: adding them, the calls that reach them, and the answers.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libubox/blobmsg.h>

#include "conn.h"

namespace {

constexpr int control_timeout_ms = 10000;

// method -> {argument: blobmsg type}, for listings.
bool object_signature(struct blob_buf *b, const struct ubus_object *obj) {
  const struct ubus_method *methods = obj->methods;
  int n = obj->n_methods;
  if (!methods && obj->type) {
    methods = obj->type->methods;
    n = obj->type->n_methods;
  }
  if (blob_buf_init(b, 0) != 0)
    return false;
  for (int i = 0; i < n; i++) {
    const struct ubus_method *m = &methods[i];
    if (!m->name)
      continue;
    // Each named method gets a table, so one without a policy shows up as an empty table. A policy
    // entry "id" of type BLOBMSG_TYPE_INT32 adds "id" with that constant's number.
    void *t = blobmsg_open_table(b, m->name);
    if (!t)
      return false;
    for (int j = 0; j < m->n_policy; j++) {
      const struct blobmsg_policy *p = &m->policy[j];
      if (p->name && blobmsg_add_u32(b, p->name, p->type) != 0)
        return false;
    }
    blobmsg_close_table(b, t);
  }
  return true;
}

struct object_added {
  uint32_t id;
  uint32_t type_id;
};

// Ends the wait for both adding and removing an object. Removing passes a record it then ignores,
// since the ids are written through w->priv for either request.
void object_added_frame(struct ubus_context *ctx, struct ubus_sync_wait *w, struct ubus_frame *f) {
  (void)ctx;
  if (f->h.type != UBUS_MSG_STATUS)
    return;
  auto *out = static_cast<struct object_added *>(w->priv);
  uint32_t status = UBUS_STATUS_UNKNOWN_ERROR;
  ubus_wire::get_u32(f->a, UBUS_ATTR_STATUS, &status);
  ubus_wire::get_u32(f->a, UBUS_ATTR_OBJID, &out->id);
  ubus_wire::get_u32(f->a, UBUS_ATTR_OBJTYPE, &out->type_id);
  w->status = static_cast<int>(status);
  w->done = true;
}

struct ubus_object *object_find(struct ubus_context *ctx, uint32_t id) {
  struct ubus_object *obj;
  list_for_each_entry(obj, &ctx->objects, list) {
    if (obj->id == id)
      return obj;
  }
  return nullptr;
}

// A method without a name takes every call (an event handler's does).
const struct ubus_method *object_method(const struct ubus_object *obj, const char *name) {
  for (int i = 0; i < obj->n_methods; i++) {
    if (!obj->methods[i].name || !strcmp(obj->methods[i].name, name))
      return &obj->methods[i];
  }
  return nullptr;
}

// The end of a call; a descriptor set with ubus_request_set_fd goes along
// and is closed here, having been handed over.
int object_send_status(struct ubus_context *ctx, struct ubus_request_data *req, int status) {
  ubus_wire::builder b(UBUS_MSG_STATUS, req->seq, req->peer);
  b.add_u32(UBUS_ATTR_STATUS, static_cast<uint32_t>(status));
  b.add_u32(UBUS_ATTR_OBJID, req->object);
  // req->fd is -1 when no descriptor was set. A set one is closed even if sending fails, and the
  // reset to -1 keeps a later use of req from closing the same number again.
  int ret = conn_send(ctx, b, req->fd);
  if (req->fd >= 0)
    close(req->fd);
  req->fd = -1;
  return ret;
}

// Compares addresses and does not read obj->list, which may be uninitialised in an object that was
// not added.
bool object_is_added(struct ubus_context *ctx, const struct ubus_object *obj) {
  struct ubus_object *o;
  list_for_each_entry(o, &ctx->objects, list) {
    if (o == obj)
      return true;
  }
  return false;
}

}  // namespace

int object_register(struct ubus_context *ctx, struct ubus_object *obj) {
  struct blob_buf sig = {};
  if (!object_signature(&sig, obj)) {
    blob_buf_free(&sig);
    return UBUS_STATUS_NO_MEMORY;
  }
  ubus_wire::builder b(UBUS_MSG_ADD_OBJECT, wait_next_seq(ctx), 0);
  // Only an object with a name and a type has a path, as on the
  // platform; any other is anonymous.
  if (obj->name && obj->type)
    b.add_str(UBUS_ATTR_OBJPATH, obj->name);
  if (obj->name && obj->type && obj->type->name)
    b.add_str(UBUS_ATTR_TYPENAME, obj->type->name);
  b.add(UBUS_ATTR_SIGNATURE, sig.head, static_cast<uint32_t>(blob_raw_len(sig.head)));
  struct object_added added = {};
  int ret = wait_control(ctx, b, object_added_frame, &added, control_timeout_ms);
  blob_buf_free(&sig);
  if (ret != UBUS_STATUS_OK)
    return ret;
  obj->id = added.id;
  if (obj->type)
    obj->type->id = added.type_id;
  return UBUS_STATUS_OK;
}

// A call from another client. The handler's result is the caller's
// status unless the handler deferred the request.
void object_invoke(struct ubus_context *ctx, struct ubus_frame *f) {
  struct ubus_request_data req = {};
  req.peer = f->h.peer;
  req.seq = f->h.seq;
  req.fd = -1;
  req.req_fd = f->fd;  // the handler takes it with ubus_request_get_caller_fd
  f->fd = -1;
  ubus_wire::get_u32(f->a, UBUS_ATTR_OBJID, &req.object);
  const char *method = ubus_wire::get_str(f->a, UBUS_ATTR_METHOD);
  struct blob_attr *msg = frame_blob(f, UBUS_ATTR_DATA);

  struct ubus_object *obj = object_find(ctx, req.object);
  if (!obj || !method || !msg) {
    if (req.req_fd >= 0)
      close(req.req_fd);
    req.req_fd = -1;
  }
  if (!obj) {
    object_send_status(ctx, &req, UBUS_STATUS_NOT_FOUND);
    return;
  }
  const struct ubus_method *m = method ? object_method(obj, method) : nullptr;
  if (!m || !m->handler) {
    object_send_status(ctx, &req, UBUS_STATUS_METHOD_NOT_FOUND);
    return;
  }
  if (!msg) {
    object_send_status(ctx, &req, UBUS_STATUS_INVALID_ARGUMENT);
    return;
  }
  ctx->stack_depth++;
  int ret = m->handler(ctx, obj, &req, m->name ? m->name : method, msg);
  ctx->stack_depth--;
  if (req.req_fd >= 0)
    close(req.req_fd);  // not taken
  if (!req.deferred)
    object_send_status(ctx, &req, ret);
}

extern "C" {

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj) {
  if (object_is_added(ctx, obj))
    return UBUS_STATUS_INVALID_ARGUMENT;
  int ret = object_register(ctx, obj);
  if (ret != UBUS_STATUS_OK)
    return ret;
  list_add_tail(&obj->list, &ctx->objects);
  return UBUS_STATUS_OK;
}

int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj) {
  // The platform asks the bus about any id: it knows no such object (4),
  // or another client's (6). One that cannot ask is an invalid argument.
  bool added = object_is_added(ctx, obj);
  if (!added && ctx->state->lost)
    return UBUS_STATUS_INVALID_ARGUMENT;
  ubus_wire::builder b(UBUS_MSG_REMOVE_OBJECT, wait_next_seq(ctx), 0);
  b.add_u32(UBUS_ATTR_OBJID, obj->id);
  struct object_added ignored = {};
  int ret = wait_control(ctx, b, object_added_frame, &ignored, control_timeout_ms);
  // Only a removal the bus answered takes the object off the client.
  if (ret == UBUS_STATUS_OK && added) {
    list_del_init(&obj->list);
    obj->id = 0;
  }
  return ret;
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req,
                    struct blob_attr *msg) {
  if (!msg)
    return UBUS_STATUS_INVALID_ARGUMENT;
  ubus_wire::builder b(UBUS_MSG_DATA, req->seq, req->peer);
  b.add_u32(UBUS_ATTR_OBJID, req->object);
  b.add(UBUS_ATTR_DATA, msg, static_cast<uint32_t>(blob_raw_len(msg)));
  // As on the platform, a reply that cannot be sent is "no data".
  return conn_send(ctx, b) == UBUS_STATUS_OK ? UBUS_STATUS_OK : UBUS_STATUS_NO_DATA;
}

void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                        struct ubus_request_data *new_req) {
  (void)ctx;
  *new_req = *req;
  // The flag tells object_invoke to skip its own status. Only the original needs it; the copy is
  // answered explicitly.
  new_req->deferred = false;
  req->deferred = true;
  // The copy answers the call and owns its descriptors now.
  req->fd = -1;
  req->req_fd = -1;
}

// Each call sends a status frame, so complete a deferred request once. A descriptor set on req
// goes along with it.
void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret) {
  if (req->req_fd >= 0)
    close(req->req_fd);  // the caller's descriptor, never taken
  req->req_fd = -1;
  object_send_status(ctx, req, ret);
}

}  // extern "C"

// The plugin's core: what every method family shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/mac_format.h"
#include "core/platform.h"
#include "core/request.h"

// What a bus message needs around the table it carries: the frame header
// and the attributes naming the call (the platform's bus needs 28 bytes,
// the stand-in's 36; a method name adds its length).
constexpr size_t bus_frame_room = 256;

// Whether buf's table still fits in one bus message of KIV_BUS_MAX_MSGLEN
// bytes, framing included, and buf never failed to grow since its last
// blob_buf_init. A larger message would take the sender off the bus.
bool reply_fits(const struct blob_buf *buf);

// The grow function of answer buffers (every rpc_request's): it never
// grows a buffer past the bus's message limit, and a growth that fails
// marks the buffer as not fitting until its next blob_buf_init.
bool reply_grow(struct blob_buf *buf, int minlen);

// Appends the attributes that table holds to buf, as they are, after its
// last field; nothing, and the buffer marked, when they do not fit.
void reply_put_payload(struct blob_buf *buf, const struct blob_attr *table);

typedef void (*upstream_reply_cb)(struct ubus_request *request, int type, struct blob_attr *msg);

// Starts a call of method on the object at path with args (nullptr: an
// empty table). cb then runs exactly once, with the first data reply, or
// with type -1 and no message when the call ends without data or 2000 ms
// pass first; request->priv is priv. False, and cb never runs, when the
// call cannot start: no such object, arguments past the bus's limit, no
// memory, or a call the bus library refuses.
bool upstream_call_invoke(struct ubus_context *ctx, const char *path, const char *method,
                          struct blob_buf *args, upstream_reply_cb cb, void *priv);

// The handlers of the method table.
int rpc_get_network_devices(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);
int rpc_get_wireless_devices(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);
int rpc_get_host_hints(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg);
int rpc_get_duid_hints(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg);
int rpc_get_board_json(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg);
int rpc_get_dsl_status(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg);
int rpc_get_dhcp_leases(struct ubus_context *ctx, struct ubus_object *obj,
                        struct ubus_request_data *req, const char *method, struct blob_attr *msg);

extern const struct blobmsg_policy rpc_dhcp_leases_policy[1];
int rpc_plugin_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);

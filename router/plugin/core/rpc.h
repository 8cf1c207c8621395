// The plugin's core: what every method family shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/mac_format.h"
#include "core/platform.h"

// The one reply buffer of the synchronous handlers. Each resets it with
// blob_buf_init(&reply_buf, 0), fills it and answers with reply_send.
extern struct blob_buf reply_buf;

// What a bus message needs around the table it carries: the frame header
// and the attributes naming the call (the platform's bus needs 28 bytes,
// the stand-in's 36; a method name adds its length).
constexpr size_t bus_frame_room = 256;

// Whether buf's table still fits in one bus message of KIV_BUS_MAX_MSGLEN
// bytes, framing included, and buf never failed to grow since its last
// blob_buf_init. A larger message would take the sender off the bus.
bool reply_fits(const struct blob_buf *buf);

// The grow function of reply buffers (reply_buf, each deferred request's):
// it never grows a buffer past the bus's message limit, and a growth that
// fails marks the buffer as not fitting until its next blob_buf_init.
bool reply_grow(struct blob_buf *buf, int minlen);

// Answers a synchronous call with reply_buf and returns 0; an answer that
// does not fit the bus is not sent: UBUS_STATUS_UNKNOWN_ERROR, no data.
int reply_send(struct ubus_context *ctx, struct ubus_request_data *req);

// Six bytes as "AA:BB:CC:DD:EE:FF" in a static buffer, valid until the next
// call; nullptr for no bytes.
const char *format_mac(const uint8_t *mac);

// An incoming request answered after its handler has returned.
struct deferred_request {
  struct ubus_context *ctx;
  struct ubus_request_data req;
  struct blob_buf buf;    // the answer, an empty table at the start
  struct avl_tree hints;  // getHostHints only
  int32_t pending;        // getHostHints only: neighbour dump running
  size_t hints_len;       // getHostHints only: bytes the table's answer takes at most
  bool hints_full;        // getHostHints only: the answer outgrew the bus
};

typedef void (*upstream_reply_cb)(struct ubus_request *request, int type, struct blob_attr *msg);

// Defers req and gives its record, whose answer is an empty table;
// nullptr when there is no memory (nothing is deferred then).
struct deferred_request *deferred_request_new(struct ubus_context *ctx,
                                              struct ubus_request_data *req);
// Answers with dr->buf when status is UBUS_STATUS_OK and the answer fits
// the bus (else the call fails, with UBUS_STATUS_UNKNOWN_ERROR for one that
// does not fit), completes the request and frees dr. Returns the status
// the call ended with.
int deferred_request_finish(struct deferred_request *dr, int status);

// Starts a call of method on the object at path with args (nullptr: an
// empty table). cb then runs exactly once, with the first data reply, or
// with type -1 and no message when the call ends without data or 2000 ms
// pass first; request->priv is priv. False, and cb never runs, when the
// call cannot start: no such object, arguments past the bus's limit, no
// memory, or a call the bus library refuses.
bool upstream_call_invoke(struct ubus_context *ctx, const char *path, const char *method,
                          struct blob_buf *args, upstream_reply_cb cb, void *priv);

// A handler uses the arguments it needs; the others are marked unused here.
#define RPC_HANDLER_ARGS                                                                   \
  [[maybe_unused]] struct ubus_context *ctx, [[maybe_unused]] struct ubus_object *obj,     \
      [[maybe_unused]] struct ubus_request_data *req, [[maybe_unused]] const char *method, \
      [[maybe_unused]] struct blob_attr *msg

int rpc_get_network_devices(RPC_HANDLER_ARGS);
int rpc_get_wireless_devices(RPC_HANDLER_ARGS);
int rpc_get_host_hints(RPC_HANDLER_ARGS);
int rpc_get_duid_hints(RPC_HANDLER_ARGS);
int rpc_get_board_json(RPC_HANDLER_ARGS);
int rpc_get_dsl_status(RPC_HANDLER_ARGS);
int rpc_get_dhcp_leases(RPC_HANDLER_ARGS);

extern const struct blobmsg_policy rpc_dhcp_leases_policy[1];
int rpc_plugin_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);

// libubus internals: frames read from the socket, the queue of frames not
// yet handled, synchronous waits and sending.
#pragma once

// The library builds with hidden symbols; its public API stays visible.
#pragma GCC visibility push(default)
#include <libubus.h>
#pragma GCC visibility pop

#include "frame_reader.h"
#include "wire.h"

// One frame read from the socket, waiting in ctx->pending until handled.
struct ubus_frame {
  struct list_head list;
  int fd;  // descriptor that came with it, or -1; closed with the frame
  ubus_wire::hdr h;
  ubus_wire::attrs a;
  alignas(8) uint8_t payload[];
};

// A synchronous wait on one request number. Frames of that number are
// handled while waiting; every other frame is queued for the loop.
struct ubus_sync_wait {
  struct ubus_sync_wait *next;  // the wait this one is nested in
  uint32_t seq;
  bool done;
  int status;
  // Requests to the daemon itself take their frames here; calls go
  // through their ubus_request instead.
  void (*on_frame)(struct ubus_context *ctx, struct ubus_sync_wait *w, struct ubus_frame *f);
  void *priv;
};

struct ubus_conn_state {
  char *path;  // socket path, for reconnecting
  ubus_wire::frame_reader reader;
  struct ubus_frame *cur;  // frame being read, once its header is in
  uint8_t *chunk;          // read buffer for small frames
  int fds[16];             // descriptors received, not yet paired with a frame
  int n_fds;
  struct ubus_sync_wait *waits;  // innermost first
  bool lost;                     // socket gone
  bool lost_reported;            // requests failed and connection_lost called
  bool want_uloop;               // ubus_add_uloop was called
  bool dispatching;
};

// conn.cc
int conn_open(struct ubus_context *ctx, const char *path);
void conn_close(struct ubus_context *ctx);
// Reads what the socket has; complete frames go to ctx->pending. False
// when the connection is gone.
bool conn_read(struct ubus_context *ctx);
// Sends one frame (with fd when >= 0; the caller keeps its copy),
// waiting for room as needed; a ubus status.
int conn_send(struct ubus_context *ctx, ubus_wire::builder &b, int fd = -1);
void conn_lost(struct ubus_context *ctx);
// Handles queued frames from the loop, and reports a lost connection.
void conn_process_pending(struct ubus_context *ctx);
void conn_schedule(struct ubus_context *ctx);
void frame_free(struct ubus_frame *f);
// A data or signature attribute as a blob attribute, or null when its
// own length does not fit what the frame carries.
struct blob_attr *frame_blob(struct ubus_frame *f, int id);

// wait.cc
uint32_t wait_next_seq(struct ubus_context *ctx);
// Waits until w is done or timeout_ms (<= 0: no limit) passes; the
// status, or UBUS_STATUS_TIMEOUT / UBUS_STATUS_CONNECTION_FAILED.
int wait_run(struct ubus_context *ctx, struct ubus_sync_wait *w, int timeout_ms);
struct ubus_sync_wait *wait_find(struct ubus_context *ctx, uint32_t seq);
// Sends b and waits for the daemon's answer through on_frame.
int wait_control(struct ubus_context *ctx, ubus_wire::builder &b,
                 void (*on_frame)(struct ubus_context *, struct ubus_sync_wait *,
                                  struct ubus_frame *),
                 void *priv, int timeout_ms);

// request.cc
void request_frame(struct ubus_context *ctx, struct ubus_request *req, struct ubus_frame *f);
struct ubus_request *request_find(struct ubus_context *ctx, uint32_t seq);
void request_fail_all(struct ubus_context *ctx, int status);

// monitor.cc: hands a monitor's copy to monitor_cb; takes every queued one.
void monitor_deliver(struct ubus_context *ctx, struct ubus_frame *f);
void monitor_take_queued(struct ubus_context *ctx);

// object.cc
void object_invoke(struct ubus_context *ctx, struct ubus_frame *f);
int object_register(struct ubus_context *ctx, struct ubus_object *obj);

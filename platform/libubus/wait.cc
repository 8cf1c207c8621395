// Synchronous waits. A wait handles the frames of its own request number
// as they come and leaves every other frame queued, so that calls to our
// objects and answers to asynchronous requests reach their handlers from
// the event loop, one at a time, after the wait.
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "conn.h"

namespace {

int64_t wait_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool wait_is_answer(const struct ubus_frame *f) {
  return f->h.type == UBUS_MSG_STATUS || f->h.type == UBUS_MSG_DATA ||
         f->h.type == UBUS_MSG_LOOKUP_ENTRY;
}

struct ubus_frame *wait_first_queued(struct ubus_context *ctx, uint32_t seq) {
  struct ubus_frame *f;
  list_for_each_entry(f, &ctx->pending, list) {
    if (wait_is_answer(f) && f->h.seq == seq)
      return f;
  }
  return nullptr;
}

// Handles queued frames of w's number, in order, until w is done. Each
// search starts again from the head: a callback may have waited itself.
void wait_take_queued(struct ubus_context *ctx, struct ubus_sync_wait *w) {
  struct ubus_frame *f;
  while (!w->done && (f = wait_first_queued(ctx, w->seq))) {
    list_del(&f->list);
    if (w->on_frame) {
      w->on_frame(ctx, w, f);
    } else {
      struct ubus_request *req = request_find(ctx, f->h.seq);
      if (req)
        request_frame(ctx, req, f);
    }
    frame_free(f);
  }
}

}  // namespace

uint32_t wait_next_seq(struct ubus_context *ctx) {
  ctx->request_seq++;
  if (ctx->request_seq == 0)
    ctx->request_seq = 1;
  return ctx->request_seq;
}

struct ubus_sync_wait *wait_find(struct ubus_context *ctx, uint32_t seq) {
  for (struct ubus_sync_wait *w = ctx->state->waits; w; w = w->next)
    if (w->seq == seq)
      return w;
  return nullptr;
}

int wait_run(struct ubus_context *ctx, struct ubus_sync_wait *w, int timeout_ms) {
  struct ubus_conn_state *st = ctx->state;
  // 0 waits without a timeout; a negative one has passed already.
  bool timed = timeout_ms != 0;
  int64_t deadline = wait_now_ms() + timeout_ms;
  w->next = st->waits;
  st->waits = w;
  int ret;
  for (;;) {
    monitor_take_queued(ctx);
    wait_take_queued(ctx, w);
    if (w->done) {
      ret = w->status;
      break;
    }
    if (st->lost) {
      ret = UBUS_STATUS_CONNECTION_FAILED;
      break;
    }
    int poll_ms = -1;
    if (timed) {
      int64_t left = deadline - wait_now_ms();
      if (left <= 0) {
        ret = UBUS_STATUS_TIMEOUT;
        break;
      }
      poll_ms = static_cast<int>(left);
    }
    struct pollfd pfd = {ctx->sock.fd, POLLIN, 0};
    int r = poll(&pfd, 1, poll_ms);
    if (r < 0 && errno != EINTR) {
      conn_lost(ctx);
      continue;
    }
    if (r > 0)
      conn_read(ctx);
  }
  // Unlink w wherever it sits: nested waits unlink themselves first.
  for (struct ubus_sync_wait **pp = &st->waits; *pp; pp = &(*pp)->next) {
    if (*pp == w) {
      *pp = w->next;
      break;
    }
  }
  conn_schedule(ctx);
  return ret;
}

int wait_control(struct ubus_context *ctx, ubus_wire::builder &b,
                 void (*on_frame)(struct ubus_context *, struct ubus_sync_wait *,
                                  struct ubus_frame *),
                 void *priv, int timeout_ms) {
  struct ubus_sync_wait w = {};
  w.seq = b.header().seq;
  w.on_frame = on_frame;
  w.priv = priv;
  int ret = conn_send(ctx, b);
  if (ret != UBUS_STATUS_OK)
    return ret;
  return wait_run(ctx, &w, timeout_ms);
}

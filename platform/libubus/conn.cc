// The connection: socket, reading frames, the queue of frames not yet
// handled, sending, and losing the daemon.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "conn.h"
#include "fdpass.h"
#include "frame_reader.h"

namespace {

// Serves two purposes: the size of st->chunk, where small frames are gathered, and the threshold
// from which conn_read bypasses that buffer. With 200000 bytes of a frame missing it reads
// straight into the frame; with 300 missing it reads up to 65536 bytes into the chunk, which may
// hold several frames.
constexpr size_t chunk_size = 64 * 1024;
constexpr int hello_timeout_ms = 5000;

void conn_fd_cb(struct uloop_fd *u, unsigned int events) {
  (void)events;
  struct ubus_context *ctx = container_of(u, struct ubus_context, sock);
  conn_read(ctx);
  conn_process_pending(ctx);
}

void conn_pending_cb(struct uloop_timeout *t) {
  struct ubus_context *ctx = container_of(t, struct ubus_context, pending_timer);
  conn_process_pending(ctx);
}

// As on the platform, where the hang-up has taken the socket out of the
// loop before this runs: the loop goes on, deaf to the bus.
void conn_default_lost(struct ubus_context *) {}

// The frame being read is complete: queue it. False when it is malformed.
bool conn_finish_frame(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  struct ubus_frame *f = st->cur;
  // From here f belongs to this function, so conn_drop_socket cannot free it a second time through
  // st->cur.
  st->cur = nullptr;
  if (f->h.flags & ubus_wire::flag_fd) {
    if (st->n_fds == 0) {
      free(f);
      return false;
    }
    // Descriptors pair with flagged frames in order of arrival. With fds holding 7 and 9, this
    // frame takes 7 and the memmove leaves 9 at the front for the next flagged one.
    f->fd = st->fds[0];
    st->n_fds--;
    memmove(st->fds, st->fds + 1, st->n_fds * sizeof(int));
  }
  // f->fd is already set here, so a frame that fails to parse must go through frame_free, which
  // closes the descriptor too. A plain free would leak it.
  if (!ubus_wire::parse(f->payload, f->h.len, &f->a)) {
    frame_free(f);
    return false;
  }
  list_add_tail(&f->list, &ctx->pending);
  return true;
}

// Where the frame reader puts what it reads: one heap frame each, queued
// when complete.
struct conn_sink {
  struct ubus_context *ctx;

  bool begin(const ubus_wire::hdr &h) {
    if (h.type >= __UBUS_MSG_LAST)
      return false;
    struct ubus_conn_state *st = ctx->state;
    st->cur = static_cast<struct ubus_frame *>(malloc(sizeof(struct ubus_frame) + h.len));
    if (!st->cur)
      return false;
    st->cur->h = h;
    // malloc leaves the record unset, and frame_free closes any fd >= 0. A frame dropped half
    // read, before conn_finish_frame pairs it, must therefore already hold -1.
    st->cur->fd = -1;
    return true;
  }
  // The address for payload byte number "at" of the current frame. conn_read also calls it
  // directly for large frames, so st->cur must be set by then.
  uint8_t *room(uint32_t at, size_t) { return ctx->state->cur->payload + at; }
  ubus_wire::frame_step done() {
    return conn_finish_frame(ctx) ? ubus_wire::frame_step::next : ubus_wire::frame_step::fail;
  }
};

// read(), also taking the descriptors that come along. -1 with errno
// EPROTO when more arrive than we hold.
ssize_t conn_recv(struct ubus_context *ctx, void *buf, size_t len) {
  struct ubus_conn_state *st = ctx->state;
  return ubus_wire::recv_fds(ctx->sock.fd, buf, len, [st](int fd) {
    // Descriptors wait in st->fds until their frame is complete, 16 at most. One that finds the
    // table full is closed at once, since nothing else would own it, and false tells recv_fds to
    // fail.
    if (st->n_fds < static_cast<int>(sizeof(st->fds) / sizeof(st->fds[0]))) {
      st->fds[st->n_fds++] = fd;
      return true;
    }
    close(fd);
    return false;
  });
}

int conn_socket(const char *path) {
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  // Equality is refused as well, because strcpy also writes the terminating NUL: with Linux's
  // 108-byte sun_path, a path of 107 characters is the longest that fits.
  if (strlen(path) >= sizeof(sa.sun_path))
    return -1;
  strcpy(sa.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // O_NONBLOCK is set only after connect, so connect itself may block and no connection still in
  // progress has to be handled. Later reads and sends rely on EAGAIN.
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The daemon greets each new client with its id.
bool conn_wait_hello(struct ubus_context *ctx) {
  for (;;) {
    struct ubus_frame *f, *tmp;
    // The queue is searched before each poll, since one read may bring in several frames. Only the
    // greeting is removed; others stay queued in order for conn_process_pending, which would
    // itself discard a greeting.
    list_for_each_entry_safe(f, tmp, &ctx->pending, list) {
      if (f->h.type == UBUS_MSG_HELLO) {
        ctx->local_id = f->h.peer;
        list_del(&f->list);
        frame_free(f);
        return true;
      }
    }
    struct pollfd pfd = {ctx->sock.fd, POLLIN, 0};
    int r = poll(&pfd, 1, hello_timeout_ms);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0 || !conn_read(ctx))
      return false;
  }
}

// Closes the socket and drops the frame half read and the descriptors
// not yet paired with one; frames already queued stay.
void conn_drop_socket(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  // The watcher goes before the close: uloop_fd_delete passes sock.fd to epoll_ctl, which needs
  // the descriptor still open.
  if (ctx->sock.registered)
    uloop_fd_delete(&ctx->sock);
  if (ctx->sock.fd >= 0)
    close(ctx->sock.fd);
  ctx->sock.fd = -1;
  if (st->cur)
    frame_free(st->cur);
  st->cur = nullptr;
  st->reader.reset();
  for (int i = 0; i < st->n_fds; i++)
    close(st->fds[i]);
  st->n_fds = 0;
}

}  // namespace

void frame_free(struct ubus_frame *f) {
  if (f->fd >= 0)
    close(f->fd);
  free(f);
}

struct blob_attr *frame_blob(struct ubus_frame *f, int id) {
  const uint8_t *p = f->a.ptr[id];
  uint32_t len = f->a.len[id];
  if (!p || len < sizeof(struct blob_attr))
    return nullptr;
  auto *attr = reinterpret_cast<struct blob_attr *>(const_cast<uint8_t *>(p));
  // The attribute states its own length, which must cover at least its header and stay within the
  // bytes the frame gave it. With len 12, a stated length of 16 yields null.
  size_t raw = blob_raw_len(attr);
  if (raw < sizeof(struct blob_attr) || raw > len)
    return nullptr;
  return attr;
}

bool conn_read(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  if (st->lost)
    return false;
  for (;;) {
    ssize_t r;
    struct conn_sink sink = {ctx};
    if (st->reader.missing() >= chunk_size) {
      // A large frame: read straight into it.
      size_t want = st->reader.missing();
      // Asks for exactly the bytes this frame lacks, so the read cannot run into the header of the
      // next one.
      r = conn_recv(ctx, sink.room(st->reader.have, want), want);
      if (r > 0) {
        if (st->reader.advance(static_cast<size_t>(r), sink) == ubus_wire::frame_step::fail)
          break;
        if (static_cast<size_t>(r) < want)
          return true;  // drained for now
        continue;
      }
    } else {
      r = conn_recv(ctx, st->chunk, chunk_size);
      if (r > 0) {
        if (!st->reader.feed(st->chunk, static_cast<size_t>(r), sink))
          break;
        if (static_cast<size_t>(r) < chunk_size)
          return true;  // drained for now; a poll or the loop says when more comes
        continue;
      }
    }
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    // Malformed frames and failed allocations leave the loop too, through the breaks above. After
    // any of them the position in the stream can't be trusted, so the whole connection is given
    // up.
    break;  // end of stream or error
  }
  conn_lost(ctx);
  return false;
}

int conn_send(struct ubus_context *ctx, ubus_wire::builder &b, int fd) {
  struct ubus_conn_state *st = ctx->state;
  if (st->lost)
    return UBUS_STATUS_CONNECTION_FAILED;
  if (fd >= 0)
    b.header().flags |= ubus_wire::flag_fd;
  struct iovec *iov = b.iov();
  int niov = b.niov();
  ubus_wire::fd_control control;
  while (niov > 0) {
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = niov > 64 ? 64 : niov;
    if (fd >= 0)
      ubus_wire::attach_fd(&mh, &control, fd);  // with the first bytes only
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here instead of a SIGPIPE for the
    // program.
    ssize_t w = sendmsg(ctx->sock.fd, &mh, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The daemon reads every client without pause; wait for room.
        struct pollfd pfd = {ctx->sock.fd, POLLOUT, 0};
        if (poll(&pfd, 1, -1) < 0 && errno != EINTR) {
          conn_lost(ctx);
          return UBUS_STATUS_CONNECTION_FAILED;
        }
        if (pfd.revents & (POLLERR | POLLHUP)) {
          conn_lost(ctx);
          return UBUS_STATUS_CONNECTION_FAILED;
        }
        continue;
      }
      conn_lost(ctx);
      return UBUS_STATUS_CONNECTION_FAILED;
    }
    // Some bytes went out and took the descriptor along; attaching it again to the rest of the
    // frame would deliver it twice. After EINTR or EAGAIN nothing was sent, so it stays attached.
    fd = -1;
    size_t left = static_cast<size_t>(w);
    // Steps over the parts sent in full and trims the one cut short. For parts of 8 and 100 bytes
    // with 50 sent, left falls to 42, and the second part resumes at byte 42 with 58 to go. The
    // builder's iovec array is changed in the process.
    while (niov > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      iov++;
      niov--;
    }
    if (niov > 0) {
      iov->iov_base = static_cast<uint8_t *>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return UBUS_STATUS_OK;
}

void conn_schedule(struct ubus_context *ctx) {
  // The zero timeout defers the work to the loop's next pass over its timers, so callers deep in a
  // send or a wait don't have user callbacks run under them.
  if (!list_empty(&ctx->pending) || (ctx->state->lost && !ctx->state->lost_reported))
    uloop_timeout_set(&ctx->pending_timer, 0);
}

void conn_lost(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  if (st->lost)
    return;
  // Only marks the loss and frees the socket. Failing the requests and calling connection_lost is
  // left to conn_process_pending, because that callback may free ctx while the caller of conn_lost
  // still uses it.
  st->lost = true;
  conn_drop_socket(ctx);
  conn_schedule(ctx);
}

void conn_process_pending(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  if (st->dispatching)
    return;  // the outer run goes on with what was queued meanwhile
  st->dispatching = true;
  while (!list_empty(&ctx->pending)) {
    struct ubus_frame *f = list_first_entry(&ctx->pending, struct ubus_frame, list);
    list_del(&f->list);
    switch (f->h.type) {
      case UBUS_MSG_INVOKE: object_invoke(ctx, f); break;
      case UBUS_MSG_MONITOR: monitor_deliver(ctx, f); break;
      case UBUS_MSG_DATA:
      case UBUS_MSG_STATUS: {
        struct ubus_request *req = request_find(ctx, f->h.seq);
        if (req)
          request_frame(ctx, req, f);
        break;
      }
      default: break;  // late answers to waits that gave up, greetings
    }
    frame_free(f);
  }
  st->dispatching = false;
  if (st->lost && !st->lost_reported) {
    st->lost_reported = true;
    // The platform ends the requests in flight as timed out.
    request_fail_all(ctx, UBUS_STATUS_TIMEOUT);
    if (ctx->connection_lost)
      ctx->connection_lost(ctx);  // may reconnect or free ctx: touch nothing after
  }
}

int conn_open(struct ubus_context *ctx, const char *path) {
  struct ubus_conn_state *st = ctx->state;
  if (!path)
    path = st->path;
  // A pointer comparison: reconnecting with the stored path must not free the string it is about
  // to use. The copy is made before the old path is freed, so running out of memory keeps the old
  // one.
  if (path != st->path) {
    char *copy = strdup(path);
    if (!copy)
      return UBUS_STATUS_NO_MEMORY;
    free(st->path);
    st->path = copy;
  }
  int fd = conn_socket(st->path);
  if (fd < 0)
    return UBUS_STATUS_CONNECTION_FAILED;
  ctx->sock.fd = fd;
  ctx->sock.cb = conn_fd_cb;
  st->lost = false;
  st->lost_reported = false;
  st->reader.reset();
  if (!conn_wait_hello(ctx)) {
    conn_close(ctx);
    return UBUS_STATUS_CONNECTION_FAILED;
  }
  return UBUS_STATUS_OK;
}

// Closes the socket and drops whatever was read but not handled.
void conn_close(struct ubus_context *ctx) {
  struct ubus_conn_state *st = ctx->state;
  conn_drop_socket(ctx);
  struct ubus_frame *f, *tmp;
  list_for_each_entry_safe(f, tmp, &ctx->pending, list) {
    list_del(&f->list);
    frame_free(f);
  }
  st->lost = true;
  // Marking the loss as reported keeps a deliberate close from calling connection_lost later.
  st->lost_reported = true;
}

extern "C" {

struct ubus_context *ubus_connect(const char *path) {
  auto *ctx = static_cast<struct ubus_context *>(calloc(1, sizeof(struct ubus_context)));
  if (!ctx)
    return nullptr;
  auto *st = static_cast<struct ubus_conn_state *>(calloc(1, sizeof(struct ubus_conn_state)));
  uint8_t *chunk = static_cast<uint8_t *>(malloc(chunk_size));
  if (!st || !chunk) {
    free(st);
    free(chunk);
    free(ctx);
    return nullptr;
  }
  st->chunk = chunk;
  ctx->state = st;
  INIT_LIST_HEAD(&ctx->requests);
  INIT_LIST_HEAD(&ctx->objects);
  INIT_LIST_HEAD(&ctx->pending);
  // calloc left 0 here, which is a valid descriptor. If conn_open fails early, ubus_free would
  // otherwise close the program's descriptor 0.
  ctx->sock.fd = -1;
  ctx->pending_timer.cb = conn_pending_cb;
  ctx->connection_lost = conn_default_lost;
  if (conn_open(ctx, path ? path : UBUS_DEFAULT_SOCKET) != UBUS_STATUS_OK) {
    ubus_free(ctx);
    return nullptr;
  }
  return ctx;
}

int ubus_reconnect(struct ubus_context *ctx, const char *path) {
  struct ubus_conn_state *st = ctx->state;
  bool had_loss = st->lost;
  conn_close(ctx);
  if (!had_loss)
    request_fail_all(ctx, UBUS_STATUS_CONNECTION_FAILED);
  uloop_timeout_cancel(&ctx->pending_timer);
  int ret = conn_open(ctx, path);
  if (ret != UBUS_STATUS_OK) {
    st->lost = true;
    st->lost_reported = true;
    return ret;
  }
  // The new daemon knows none of our objects: add them again.
  struct ubus_object *obj;
  list_for_each_entry(obj, &ctx->objects, list) {
    ret = object_register(ctx, obj);
    if (ret != UBUS_STATUS_OK)
      return ret;
  }
  // As on the platform, the new socket is not in the loop until
  // ubus_add_uloop puts it there.
  st->want_uloop = false;
  conn_schedule(ctx);
  return UBUS_STATUS_OK;
}

void ubus_add_uloop(struct ubus_context *ctx) {
  ctx->state->want_uloop = true;
  if (ctx->sock.fd >= 0)
    uloop_fd_add(&ctx->sock, ULOOP_READ);
  conn_schedule(ctx);
}

void ubus_handle_event(struct ubus_context *ctx) {
  conn_read(ctx);
  // Runs even when the read failed, because this is where a loss gets reported. ctx may be freed
  // by then, so nothing may follow.
  conn_process_pending(ctx);
}

void ubus_free(struct ubus_context *ctx) {
  if (!ctx)
    return;
  struct ubus_conn_state *st = ctx->state;
  conn_close(ctx);
  // The timer is linked into uloop's list from inside ctx, so it must be unlinked before ctx is
  // freed. A failed greeting can leave it armed through conn_lost.
  uloop_timeout_cancel(&ctx->pending_timer);
  // Outstanding requests and added objects are the caller's memory, maybe
  // gone already: forget them without a look.
  free(st->path);
  free(st->chunk);
  free(st);
  free(ctx);
}

}  // extern "C"

// The gateway's bus connection: waits for the bus at start and comes back
// when the bus daemon restarts. Calls made meanwhile fail at once.
//
// Lookups wait for the daemon's answer, and a stopped daemon never
// answers: the loop must not make them. A child process with a connection
// of its own reads the whole object table and hands it over a pipe; the
// loop goes on meanwhile, and each request waits (within its own deadline)
// for a table read after it came. One read serves every request waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libubus.h>
}

#include "gateway.h"

namespace {

constexpr int retry_ms = 200;
// A child whose daemon does not answer is given up after this long.
constexpr int reader_limit_ms = 15000;

ubus_context *ctx;
std::string socket_path;
uloop_timeout retry;

const char *path_arg() {
  return socket_path.empty() ? nullptr : socket_path.c_str();
}

void bus_retry(uloop_timeout *t) {
  if (ubus_reconnect(ctx, path_arg()) != 0) {
    uloop_timeout_set(t, retry_ms);
    return;
  }
  ubus_add_uloop(ctx);
  std::fprintf(stderr, "ubus-http: back on the bus\n");
}

void bus_lost(ubus_context *) {
  std::fprintf(stderr, "ubus-http: lost the bus, reconnecting\n");
  uloop_timeout_set(&retry, retry_ms);
}

// The table reader: one child at a time.
struct Reader {
  pid_t pid = -1;
  uloop_fd pipe = {};
  uloop_process proc = {};
  uloop_timeout limit = {};
  int64_t started_ms = 0;
  std::string data;
  bool exited = false, drained = false;
};
Reader reader;
BusSnapshotRef current;
std::vector<BusWaiter *> waiters;

void reader_start();

// The child's records: path length, path, id, signature length, signature;
// a length of ~0 ends the table, followed by the lookup's status.
void put_u32(int fd, uint32_t v) {
  if (write(fd, &v, sizeof v) != sizeof v)
    _exit(3);
}
void put_bytes(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w <= 0)
      _exit(3);
    c += w;
    n -= static_cast<size_t>(w);
  }
}
void child_object(ubus_context *, ubus_object_data *obj, void *priv) {
  int fd = *static_cast<int *>(priv);
  size_t len = std::strlen(obj->path);
  put_u32(fd, static_cast<uint32_t>(len));
  put_bytes(fd, obj->path, len);
  put_u32(fd, obj->id);
  size_t sig = obj->signature ? blob_pad_len(obj->signature) : 0;
  put_u32(fd, static_cast<uint32_t>(sig));
  if (sig)
    put_bytes(fd, obj->signature, sig);
}
[[noreturn]] void child_main(int fd) {
  // Keep no client's socket open: a connection the gateway closes must
  // close for its client at once.
  if (close_range(3, static_cast<unsigned>(fd) - 1, 0) != 0 ||
      close_range(static_cast<unsigned>(fd) + 1, ~0u, 0) != 0) {
    for (int i = 3; i < 4096; i++)
      if (i != fd)
        close(i);
  }
  ubus_context *c = ubus_connect(path_arg());
  int status = c ? ubus_lookup(c, nullptr, child_object, &fd) : UBUS_STATUS_CONNECTION_FAILED;
  put_u32(fd, ~0u);
  put_u32(fd, static_cast<uint32_t>(status));
  _exit(0);
}

// The table the child sent, or nullptr with *status set.
BusSnapshotRef reader_parse(int *status) {
  auto snap = std::make_shared<BusSnapshot>();
  snap->taken_ms = reader.started_ms;
  const std::string &d = reader.data;
  size_t at = 0;
  auto get_u32 = [&](uint32_t *v) {
    if (d.size() - at < 4)
      return false;
    std::memcpy(v, d.data() + at, 4);
    at += 4;
    return true;
  };
  for (;;) {
    uint32_t len;
    if (!get_u32(&len))
      break;
    if (len == ~0u) {
      uint32_t st;
      if (!get_u32(&st))
        break;
      // Nothing on the bus matches no object: an empty table.
      *status = st == UBUS_STATUS_NOT_FOUND ? 0 : static_cast<int>(st);
      if (*status != 0)
        return nullptr;
      std::sort(snap->objects.begin(), snap->objects.end(),
                [](const BusObject &a, const BusObject &b) { return a.path < b.path; });
      return snap;
    }
    BusObject o;
    uint32_t sig;
    if (d.size() - at < len)
      break;
    o.path.assign(d, at, len);
    at += len;
    if (!get_u32(&o.id) || !get_u32(&sig) || d.size() - at < sig)
      break;
    o.signature.assign(d, at, sig);
    at += sig;
    snap->objects.push_back(std::move(o));
  }
  *status = UBUS_STATUS_UNKNOWN_ERROR;
  return nullptr;
}

void reader_finish(int status) {
  uloop_timeout_cancel(&reader.limit);
  if (reader.pipe.registered)
    uloop_fd_delete(&reader.pipe);
  if (reader.pipe.fd >= 0)
    close(reader.pipe.fd);
  reader.pipe.fd = -1;
  BusSnapshotRef snap;
  if (status == 0)
    snap = reader_parse(&status);
  reader.data.clear();
  reader.data.shrink_to_fit();
  if (snap)
    current = snap;
  int64_t started = reader.started_ms;
  if (!reader.exited && reader.pid > 0) {
    // Reaped by the loop once it has gone.
    kill(reader.pid, SIGKILL);
  }
  reader.pid = -1;
  // Every request that came before this read began is answered by it.
  std::vector<BusWaiter *> served, later;
  for (BusWaiter *w : waiters)
    (w->since_ms < started ? served : later).push_back(w);
  waiters.swap(later);
  for (BusWaiter *w : served)
    w->queued = false;
  // A callback only ever goes on with its own request: none of the
  // others is cancelled meanwhile (clients go only from their own events).
  for (BusWaiter *w : served)
    w->cb(w, snap, status);
  if (!waiters.empty() && !reader.proc.pending)
    reader_start();
}

void reader_readable(uloop_fd *u, unsigned) {
  char buf[16384];
  for (;;) {
    ssize_t n = read(u->fd, buf, sizeof buf);
    if (n > 0) {
      reader.data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return;
    reader_finish(0);  // the child has written all it will
    return;
  }
}

void reader_exited(uloop_process *, int) {
  reader.exited = true;
  // Once its table is in too, the next read may start.
  if (reader.pipe.fd < 0 && !waiters.empty())
    reader_start();
}

void reader_timeout(uloop_timeout *) {
  reader_finish(UBUS_STATUS_TIMEOUT);
}

void reader_start() {
  int p[2];
  // A read that cannot start fails every request waiting now.
  if (pipe2(p, O_CLOEXEC) != 0) {
    reader.started_ms = gateway_now_ms() + 1;
    reader_finish(UBUS_STATUS_UNKNOWN_ERROR);
    return;
  }
  reader.started_ms = gateway_now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    child_main(p[1]);
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    reader.started_ms++;
    reader_finish(UBUS_STATUS_UNKNOWN_ERROR);
    return;
  }
  reader.pid = pid;
  reader.exited = false;
  reader.proc = {};
  reader.proc.pid = pid;
  reader.proc.cb = reader_exited;
  uloop_process_add(&reader.proc);
  reader.pipe = {};
  reader.pipe.fd = p[0];
  reader.pipe.cb = reader_readable;
  uloop_fd_add(&reader.pipe, ULOOP_READ);
  reader.limit.cb = reader_timeout;
  uloop_timeout_set(&reader.limit, reader_limit_ms);
}

}  // namespace

int64_t gateway_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool gateway_bus_start(const GatewayConfig &cfg) {
  socket_path = cfg.socket;
  reader.pipe.fd = -1;
  bool told = false;
  while (!(ctx = ubus_connect(path_arg()))) {
    if (!told)
      std::fprintf(stderr, "ubus-http: waiting for the bus\n");
    told = true;
    uloop_run_timeout(retry_ms);
    if (uloop_cancelled)
      return false;
  }
  retry.cb = bus_retry;
  ctx->connection_lost = bus_lost;
  ubus_add_uloop(ctx);
  return true;
}

ubus_context *gateway_bus() {
  return ctx;
}

void gateway_bus_stop() {
  uloop_timeout_cancel(&retry);
  if (reader.pid > 0) {
    kill(reader.pid, SIGKILL);
    waitpid(reader.pid, nullptr, 0);
    uloop_process_delete(&reader.proc);
    reader.pid = -1;
  }
  uloop_timeout_cancel(&reader.limit);
  if (reader.pipe.registered)
    uloop_fd_delete(&reader.pipe);
  if (reader.pipe.fd >= 0)
    close(reader.pipe.fd);
  reader.pipe.fd = -1;
  current.reset();
  ubus_free(ctx);
  ctx = nullptr;
}

bool gateway_bus_room(size_t n) {
  int fd = ctx ? ctx->sock.fd : -1;
  int queued = 0, sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) != 0)
    return true;  // the call fails or goes through on its own
  // The kernel counts each buffer's overhead too.
  return static_cast<size_t>(queued) + n + n / 2 + 16384 <= static_cast<size_t>(sndbuf);
}

const BusObject *bus_snapshot_find(const BusSnapshot &s, std::string_view path) {
  auto it = std::lower_bound(s.objects.begin(), s.objects.end(), path,
                             [](const BusObject &o, std::string_view p) { return o.path < p; });
  return it != s.objects.end() && it->path == path ? &*it : nullptr;
}

BusSnapshotRef bus_snapshot_get(int64_t since_ms) {
  if (current && current->taken_ms > since_ms)
    return current;
  return nullptr;
}

void bus_snapshot_wait(BusWaiter *w) {
  w->queued = true;
  waiters.push_back(w);
  if (reader.pipe.fd < 0 && !reader.proc.pending)
    reader_start();
}

void bus_snapshot_cancel(BusWaiter *w) {
  if (!w->queued)
    return;
  w->queued = false;
  waiters.erase(std::remove(waiters.begin(), waiters.end(), w), waiters.end());
}

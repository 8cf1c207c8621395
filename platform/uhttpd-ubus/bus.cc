// The gateway's bus connection: waits for the bus at start and comes back
// when the bus daemon restarts. Calls made meanwhile fail at once.
//
// Lookups wait for the daemon's answer, and a stopped daemon never
// answers: the loop must not make them. A child process with a connection
// of its own reads the whole object table when asked and hands it over a
// socket; the loop goes on meanwhile, and each request waits (within its
// own deadline) for a table read after it came. One read serves every
// request waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

// The table reader: a child process that reads a table each time it is
// sent a byte. One read at a time; a child that does not answer within
// reader_limit_ms (its bus daemon stopped) is killed and the next read
// starts a new one.
struct ReaderChild {
  uloop_process proc;
};
struct Reader {
  pid_t pid = -1;
  uloop_fd sock = {};
  uloop_timeout limit = {};
  bool busy = false;
  uint64_t number = 0;  // of the read under way
  std::string data;
};
Reader reader;
uint64_t reads_begun;
std::vector<ReaderChild *> children;  // not yet reaped
BusSnapshotRef current;
std::vector<BusWaiter *> waiters;

void reader_read();

// The child's records: path length, path, id, signature length, signature;
// a length of ~0 ends the table, followed by the lookup's status. A table
// goes out in one write.
void put_u32(std::string *out, uint32_t v) {
  out->append(reinterpret_cast<const char *>(&v), sizeof v);
}
void child_object(ubus_context *, ubus_object_data *obj, void *priv) {
  auto *out = static_cast<std::string *>(priv);
  size_t len = std::strlen(obj->path);
  put_u32(out, static_cast<uint32_t>(len));
  out->append(obj->path, len);
  put_u32(out, obj->id);
  size_t sig = obj->signature ? blob_pad_len(obj->signature) : 0;
  put_u32(out, static_cast<uint32_t>(sig));
  out->append(reinterpret_cast<const char *>(obj->signature), sig);
}
void child_send(int fd, const std::string &out) {
  size_t off = 0;
  while (off < out.size()) {
    ssize_t w = write(fd, out.data() + off, out.size() - off);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      _exit(3);
    off += static_cast<size_t>(w);
  }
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
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ubus_context *c = nullptr;
  char ask;
  std::string out;
  while (read(fd, &ask, 1) == 1) {
    out.clear();
    int status = UBUS_STATUS_CONNECTION_FAILED;
    for (int attempt = 0; attempt < 2 && status == UBUS_STATUS_CONNECTION_FAILED; attempt++) {
      if (!c)
        c = ubus_connect(path_arg());
      if (!c)
        break;
      out.clear();
      status = ubus_lookup(c, nullptr, child_object, &out);
      if (status == UBUS_STATUS_CONNECTION_FAILED) {
        // The daemon went away and maybe came back: a new connection.
        ubus_free(c);
        c = nullptr;
      }
    }
    put_u32(&out, ~0u);
    put_u32(&out, static_cast<uint32_t>(status));
    child_send(fd, out);
  }
  _exit(0);
}

void child_exited(uloop_process *p, int) {
  ReaderChild *child = container_of(p, ReaderChild, proc);
  children.erase(std::remove(children.begin(), children.end(), child), children.end());
  delete child;
}

void reader_kill() {
  uloop_timeout_cancel(&reader.limit);
  if (reader.sock.registered)
    uloop_fd_delete(&reader.sock);
  if (reader.sock.fd >= 0)
    close(reader.sock.fd);
  reader.sock.fd = -1;
  if (reader.pid > 0)
    kill(reader.pid, SIGKILL);  // reaped by the loop
  reader.pid = -1;
  reader.busy = false;
  reader.data.clear();
}

// The table of the read under way, once all of it has come: 1 with *snap,
// 0 while more is to come, -1 when the child sent nonsense.
int reader_parse(BusSnapshotRef *snap, int *status) {
  auto s = std::make_shared<BusSnapshot>();
  s->read = reader.number;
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
      return 0;
    if (len == ~0u) {
      uint32_t st;
      if (!get_u32(&st))
        return 0;
      if (at != d.size())
        return -1;
      // Nothing on the bus matches no object: an empty table.
      *status = st == UBUS_STATUS_NOT_FOUND ? 0 : static_cast<int>(st);
      std::sort(s->objects.begin(), s->objects.end(),
                [](const BusObject &a, const BusObject &b) { return a.path < b.path; });
      if (*status == 0)
        *snap = s;
      return 1;
    }
    if (len > (1u << 20))
      return -1;
    BusObject o;
    uint32_t sig;
    if (d.size() - at < len)
      return 0;
    o.path.assign(d, at, len);
    at += len;
    if (!get_u32(&o.id) || !get_u32(&sig))
      return 0;
    if (sig > (16u << 20))
      return -1;
    if (d.size() - at < sig)
      return 0;
    o.signature.assign(d, at, sig);
    at += sig;
    s->objects.push_back(std::move(o));
  }
}

// The read under way ended: every request that came before it began is
// answered by it, and a read starts for those that came later.
void reader_done(const BusSnapshotRef &snap, int status) {
  uloop_timeout_cancel(&reader.limit);
  reader.busy = false;
  reader.data.clear();
  if (reader.data.capacity() > (1u << 16))
    std::string().swap(reader.data);
  if (snap)
    current = snap;
  std::vector<BusWaiter *> served, later;
  for (BusWaiter *w : waiters)
    (w->reads_seen < reader.number ? served : later).push_back(w);
  waiters.swap(later);
  for (BusWaiter *w : served)
    w->queued = false;
  // A callback only ever goes on with its own request: none of the
  // others is cancelled meanwhile (clients go only from their own events).
  for (BusWaiter *w : served)
    w->cb(w, snap, status);
  if (!waiters.empty() && !reader.busy)
    reader_read();
}

void reader_readable(uloop_fd *u, unsigned) {
  char buf[16384];
  for (;;) {
    ssize_t n = read(u->fd, buf, sizeof buf);
    if (n > 0) {
      reader.data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // The child is gone.
    reader_kill();
    reader_done(nullptr, UBUS_STATUS_UNKNOWN_ERROR);
    return;
  }
  BusSnapshotRef snap;
  int status = 0;
  int r = reader_parse(&snap, &status);
  if (r == 0)
    return;
  if (r < 0) {
    reader_kill();
    status = UBUS_STATUS_UNKNOWN_ERROR;
  }
  reader_done(snap, status);
}

void reader_timeout(uloop_timeout *) {
  reader_kill();
  reader_done(nullptr, UBUS_STATUS_TIMEOUT);
}

bool reader_spawn() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    child_main(sv[1]);
  }
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return false;
  }
  auto *child = new ReaderChild{};
  child->proc.pid = pid;
  child->proc.cb = child_exited;
  uloop_process_add(&child->proc);
  children.push_back(child);
  reader.pid = pid;
  reader.sock = {};
  reader.sock.fd = sv[0];
  reader.sock.cb = reader_readable;
  uloop_fd_add(&reader.sock, ULOOP_READ);
  return true;
}

void reader_read() {
  reader.number = ++reads_begun;
  char ask = 1;
  if ((reader.pid < 0 && !reader_spawn()) || send(reader.sock.fd, &ask, 1, MSG_NOSIGNAL) != 1) {
    reader_kill();
    // A read that cannot start fails every request waiting now.
    reader_done(nullptr, UBUS_STATUS_UNKNOWN_ERROR);
    return;
  }
  reader.busy = true;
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
  reader.sock.fd = -1;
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
  reader_kill();
  for (ReaderChild *child : children) {
    kill(child->proc.pid, SIGKILL);
    waitpid(child->proc.pid, nullptr, 0);
    uloop_process_delete(&child->proc);
    delete child;
  }
  children.clear();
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

uint64_t bus_reads_begun() {
  return reads_begun;
}

BusSnapshotRef bus_snapshot_get(uint64_t reads_seen) {
  if (current && current->read > reads_seen)
    return current;
  return nullptr;
}

void bus_snapshot_wait(BusWaiter *w) {
  w->queued = true;
  waiters.push_back(w);
  if (!reader.busy)
    reader_read();
}

void bus_snapshot_cancel(BusWaiter *w) {
  if (!w->queued)
    return;
  w->queued = false;
  waiters.erase(std::remove(waiters.begin(), waiters.end(), w), waiters.end());
}

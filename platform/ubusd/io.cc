// ubusd's socket side: listening, the event loop, reading frames and the
// per-client output queues. No write ever blocks: what a client does not
// take at once waits in its queue.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "bus.h"
#include "fdpass.h"

namespace ubusd {

namespace {

constexpr size_t chunk_size = 256 * 1024;
// A client's unsent output is capped at one largest message, as the
// platform's daemon caps it: what would pass the cap is dropped for that
// client, so one that never reads costs a bounded amount of memory.
constexpr size_t out_limit = ubus_wire::max_msglen;
constexpr uint64_t listen_tag = UINT64_MAX;
constexpr uint64_t signal_tag = UINT64_MAX - 1;
constexpr size_t max_fds_queued = 64;
// A frame's buffer grows with what has arrived, never ahead by more than
// this: a header alone cannot make the daemon allocate 64 MiB.
constexpr size_t max_step = 4 * 1024 * 1024;

void grow_input(client &c, size_t size) {
  if (c.in.capacity() < size)
    c.in.reserve(std::max(size, std::min<size_t>(c.in.capacity() * 2, c.reader.h.len)));
  c.in.resize(size);
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether a listening daemon is behind the socket file at sa.
bool socket_answers(const struct sockaddr_un &sa) {
  // Without blocking: a daemon whose queue of connections is full is
  // alive all the same (EAGAIN); a file nobody listens on refuses.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool live = connect(fd, reinterpret_cast<const struct sockaddr *>(&sa), sizeof(sa)) == 0 ||
              errno == EAGAIN;
  close(fd);
  return live;
}

bool make_parents(const std::string &path) {
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/')
      continue;
    std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST)
      return false;
  }
  return true;
}

}  // namespace

unique_fd &unique_fd::operator=(unique_fd &&o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void unique_fd::reset() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

bool bus::listen_on(const std::string &path) {
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) {
    fprintf(stderr, "ubusd: socket path too long: %s\n", path.c_str());
    return false;
  }
  if (!make_parents(path)) {
    fprintf(stderr, "ubusd: cannot make the folder of %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  struct stat stt;
  if (lstat(path.c_str(), &stt) == 0 && S_ISSOCK(stt.st_mode)) {
    // A daemon that answers there keeps its bus: taking the path over
    // would leave its clients' peers unable to find it.
    if (socket_answers(sa)) {
      fprintf(stderr, "ubusd: a bus is already running on %s; not starting a second one\n",
              path.c_str());
      return false;
    }
    unlink(path.c_str());  // left by a daemon that died
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0 ||
      listen(listen_fd_, 256) < 0) {
    fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  path_ = path;
  // Every user may connect, as to the platform's daemon: the access files
  // decide what a client that is not root may do.
  chmod(path.c_str(), 0666);
  if (stat(path.c_str(), &stt) == 0)
    path_ino_ = stt.st_ino;

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sig_fd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);

  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0 || sig_fd_ < 0)
    return false;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.u64 = listen_tag;
  epoll_ctl(epfd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = signal_tag;
  epoll_ctl(epfd_, EPOLL_CTL_ADD, sig_fd_, &ev);
  chunk_.resize(chunk_size);
  return true;
}

int bus::run() {
  struct epoll_event events[64];
  for (;;) {
    // While out of descriptors, look again now and then: one may free
    // without a client of ours going away.
    int n = epoll_wait(epfd_, events, 64, accept_paused_ ? accept_retry_ms : -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return 1;
    if (accept_paused_ && (n == 0 || monotonic_ms() - accept_paused_ms_ >= accept_retry_ms))
      resume_accept();
    for (int i = 0; i < n; i++) {
      uint64_t tag = events[i].data.u64;
      if (tag == listen_tag) {
        accept_clients();
        continue;
      }
      if (tag == signal_tag) {
        // Only our own socket: a file put there since is someone else's.
        struct stat stt;
        if (lstat(path_.c_str(), &stt) == 0 && stt.st_ino == path_ino_)
          unlink(path_.c_str());
        return 0;
      }
      // Looked up each time: an earlier event of this batch may have dropped it.
      auto it = clients_.find(static_cast<uint32_t>(tag));
      if (it == clients_.end() || it->second->dead)
        continue;
      client &c = *it->second;
      if (events[i].events & EPOLLOUT)
        on_writable(c);
      if (!c.dead && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        on_readable(c);
    }
    flush_due();
    reap();
  }
}

void bus::accept_clients() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        pause_accept(errno);
      return;
    }
    auto c = std::make_unique<client>();
    c->fd = fd;
    // A peer without a passwd or group entry is refused, as on the platform.
    if (!acl_client_cred(fd, &c->cred)) {
      close(fd);
      continue;
    }
    // Ids that do not look like small counters, and none a system
    // object's, as on the platform.
    do {
      c->id = (++next_client_ * 2246822519u) ^ 0x3c6ef372u;
    } while (c->id < UBUS_SYSTEM_OBJECT_MAX || clients_.count(c->id));
    acl_client_names(c->cred, &c->user, &c->group);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) < 0) {
      close(fd);
      continue;
    }
    client &ref = *c;
    clients_.emplace(c->id, std::move(c));
    ubus_wire::builder hello(UBUS_MSG_HELLO, 0, ref.id);
    send_built(ref, hello);
  }
}

// The connection waits in the listen queue; watching the socket meanwhile
// would only wake the loop for an accept that fails again.
void bus::pause_accept(int err) {
  if (accept_paused_)
    return;
  epoll_ctl(epfd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  accept_paused_ = true;
  accept_paused_ms_ = monotonic_ms();
  if (!accept_pause_logged_) {
    fprintf(stderr,
            "ubusd: cannot accept connections: %s; new clients wait until a descriptor is free\n",
            strerror(err));
    accept_pause_logged_ = true;
  }
}

void bus::resume_accept() {
  if (!accept_paused_)
    return;
  accept_paused_ = false;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.u64 = listen_tag;
  epoll_ctl(epfd_, EPOLL_CTL_ADD, listen_fd_, &ev);
}

void bus::on_readable(client &c) {
  // A few reads per wakeup, so that one busy client cannot starve the rest.
  for (int round = 0; round < 8 && !c.dead; round++) {
    ssize_t r;
    size_t want;
    if (c.reader.missing() >= chunk_size) {
      want = c.reader.missing();
      if (want > max_step)
        want = max_step;
      input_sink sink = {*this, c};
      r = receive(c, sink.room(c.reader.have, want), want);
      if (r > 0 && c.reader.advance(static_cast<size_t>(r), sink) == ubus_wire::frame_step::fail) {
        drop(c);
        return;
      }
    } else {
      want = chunk_.size();
      r = receive(c, chunk_.data(), want);
      if (r > 0 && !consume(c, chunk_.data(), r)) {
        drop(c);
        return;
      }
    }
    if (r == 0) {
      drop(c);
      return;
    }
    if (r < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        drop(c);
      return;
    }
    if (static_cast<size_t>(r) < want)
      return;  // drained; level-triggered epoll calls again for more
  }
}

ssize_t bus::receive(client &c, void *buf, size_t len) {
  // More descriptors than frames could use: not a client of ours. All
  // are kept until then; dropping the client closes them.
  return ubus_wire::recv_fds(c.fd, buf, len, [&c](int fd) {
    c.fds_in.emplace_back(fd);
    return c.fds_in.size() <= max_fds_queued;
  });
}

bool bus::input_sink::begin(const ubus_wire::hdr &h) {
  // A reply (its object id and its data) weighs 8 bytes less on the
  // platform's wire: past the limit, it is refused at its header, before
  // its sender has written it all, as the platform's daemon does.
  if (h.type == UBUS_MSG_DATA && h.len > ubus_wire::max_msglen + 8)
    return false;
  c.in.clear();
  return true;
}

uint8_t *bus::input_sink::room(uint32_t at, size_t n) {
  grow_input(c, at + n);
  return c.in.data() + at;
}

ubus_wire::frame_step bus::input_sink::done() {
  ubus_wire::hdr h = c.reader.h;
  std::vector<uint8_t> payload;
  payload.swap(c.in);
  if (!b.handle(c, h, payload))
    return ubus_wire::frame_step::fail;
  return c.dead ? ubus_wire::frame_step::stop : ubus_wire::frame_step::next;
}

bool bus::consume(client &c, const uint8_t *p, size_t n) {
  input_sink sink = {*this, c};
  return c.reader.feed(p, n, sink);
}

void bus::send(client &c, const ubus_wire::hdr &h, std::vector<uint8_t> payload, unique_fd fd) {
  if (c.dead)
    return;
  size_t size = sizeof(h) + payload.size();
  // The platform writes at once what the socket takes and queues only the
  // rest; here output waits for the end of the round, so a queue about to
  // pass the cap is written out first.
  if (c.out_bytes + size > out_limit && !c.want_write)
    flush(c);
  // A frame to a client with nothing queued always goes: the platform
  // writes it at once and counts only what the socket did not take.
  if (c.dead || (c.out_bytes > 0 && c.out_bytes + size > out_limit))
    return;  // dropped for this client; its descriptor closes with fd
  out_frame f;
  f.h = h;
  f.h.len = static_cast<uint32_t>(payload.size());
  f.h.flags = fd ? ubus_wire::flag_fd : 0;
  f.payload = std::move(payload);
  f.fd = std::move(fd);
  c.out_bytes += size;
  c.out.push_back(std::move(f));
  // Written once this round's reads are handled: frames that arrived
  // together leave together.
  if (!c.want_write && !c.flush_due) {
    c.flush_due = true;
    flush_due_.push_back(c.id);
  }
}

void bus::flush_due() {
  for (size_t i = 0; i < flush_due_.size(); i++) {
    auto it = clients_.find(flush_due_[i]);
    if (it == clients_.end() || it->second->dead)
      continue;
    it->second->flush_due = false;
    flush(*it->second);
  }
  flush_due_.clear();
}

void bus::send_built(client &c, ubus_wire::builder &b, bool copy) {
  std::vector<uint8_t> payload;
  payload.reserve(b.header().len);
  struct iovec *iov = b.iov();
  for (int i = 1; i < b.niov(); i++) {
    auto *p = static_cast<const uint8_t *>(iov[i].iov_base);
    payload.insert(payload.end(), p, p + iov[i].iov_len);
  }
  ubus_wire::attrs a;
  if (copy && b.header().type != UBUS_MSG_MONITOR && monitoring() &&
      ubus_wire::parse(payload.data(), static_cast<uint32_t>(payload.size()), &a))
    monitor_frame(c, true, b.header(), a, b.header().peer);
  send(c, b.header(), std::move(payload));
}

void bus::send_status(client &c, uint32_t seq, uint32_t peer, uint32_t status) {
  ubus_wire::builder b(UBUS_MSG_STATUS, seq, peer);
  b.add_u32(UBUS_ATTR_STATUS, status);
  send_built(c, b);
}

void bus::flush(client &c) {
  while (!c.out.empty()) {
    struct iovec iov[64];
    int n = 0;
    for (auto it = c.out.begin(); it != c.out.end() && n + 2 <= 64; ++it) {
      // A descriptor rides with its frame's first byte: one per write.
      if (it != c.out.begin() && it->fd)
        break;
      size_t skip = it->sent;
      if (skip < sizeof(it->h)) {
        iov[n].iov_base = reinterpret_cast<uint8_t *>(&it->h) + skip;
        iov[n].iov_len = sizeof(it->h) - skip;
        n++;
        skip = 0;
      } else {
        skip -= sizeof(it->h);
      }
      if (it->payload.size() > skip) {
        iov[n].iov_base = it->payload.data() + skip;
        iov[n].iov_len = it->payload.size() - skip;
        n++;
      }
    }
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = n;
    ubus_wire::fd_control control;
    out_frame &first = c.out.front();
    if (first.fd)
      ubus_wire::attach_fd(&mh, &control, first.fd.get());
    ssize_t w = sendmsg(c.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0)
      first.fd.reset();  // passed on with the bytes just written
    if (w < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        set_want_write(c, true);
        return;
      }
      drop(c);
      return;
    }
    size_t left = static_cast<size_t>(w);
    c.out_bytes -= left;
    while (left > 0) {
      out_frame &f = c.out.front();
      size_t rest = sizeof(f.h) + f.payload.size() - f.sent;
      if (left < rest) {
        f.sent += left;
        left = 0;
      } else {
        left -= rest;
        c.out.pop_front();
      }
    }
  }
  set_want_write(c, false);
}

void bus::on_writable(client &c) {
  flush(c);
}

void bus::set_want_write(client &c, bool on) {
  if (c.want_write == on || c.dead)
    return;
  c.want_write = on;
  struct epoll_event ev = {};
  ev.events = on ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
  ev.data.u64 = c.id;
  epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
}

// Marks c for removal at the end of this round; its objects go and its
// callers hear at once that no answer will come.
void bus::drop(client &c) {
  if (c.dead)
    return;
  c.dead = true;
  epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  c.fd = -1;
  c.out.clear();
  c.out_bytes = 0;
  c.fds_in.clear();
  monitor_remove(c.id);
  for (uint32_t id : c.objects)
    erase_object(id);
  c.objects.clear();
  std::vector<uint64_t> in(c.calls_in.begin(), c.calls_in.end());
  for (uint64_t key : in) {
    auto it = calls_.find(key);
    if (it == calls_.end())
      continue;
    // As the platform's daemon does, the caller is not told: it hears
    // nothing more of the call and gives up at its own timeout.
    forget_call(key);
  }
  std::vector<uint64_t> out(c.calls_out.begin(), c.calls_out.end());
  for (uint64_t key : out)
    forget_call(key);
  dying_.push_back(c.id);
}

void bus::reap() {
  // A client gone is a descriptor free for one that waits.
  if (!dying_.empty())
    resume_accept();
  for (uint32_t id : dying_)
    clients_.erase(id);
  dying_.clear();
}

void bus::forget_call(uint64_t key) {
  auto it = calls_.find(key);
  if (it == calls_.end())
    return;
  auto caller = clients_.find(it->second.caller);
  if (caller != clients_.end())
    caller->second->calls_out.erase(key);
  auto callee = clients_.find(it->second.callee);
  if (callee != clients_.end())
    callee->second->calls_in.erase(key);
  calls_.erase(it);
}

}  // namespace ubusd

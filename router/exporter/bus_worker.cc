#include "exporter/bus_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

namespace {

// One answer on the worker's socket; len bytes of the reply follow.
struct answer_head {
  uint32_t method;
  int32_t status;
  uint32_t len;  // 0: no data reply
};
// A data reply is one bus message at most.
constexpr uint32_t answer_max_len = KIV_BUS_MAX_MSGLEN;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// --- the worker process -------------------------------------------------

struct worker_call {
  ubus_request req;
  uloop_timeout limit;
  metrics_method method;
  bool pending;
  blob_attr *reply;
};

struct worker_state {
  int fd;  // to the exporter
  const char *socket;
  ubus_context *bus;
  bool lost;
  uloop_fd parent;
  uloop_timeout reap_bus;
  worker_call calls[metrics_method_count];
  blob_buf no_args;
};
worker_state worker;

void worker_send(const void *data, size_t len) {
  const auto *p = static_cast<const char *>(data);
  while (len) {
    ssize_t n = write(worker.fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      // The loop made the socket non-blocking; this process may wait.
      pollfd pfd = {worker.fd, POLLOUT, 0};
      poll(&pfd, 1, -1);
      continue;
    }
    if (n <= 0)
      _exit(3);  // the exporter is gone
    p += n;
    len -= static_cast<size_t>(n);
  }
}

void worker_answer(worker_call *c, int status) {
  uloop_timeout_cancel(&c->limit);
  c->pending = false;
  uint32_t len = c->reply && status == UBUS_STATUS_OK ? blob_pad_len(c->reply) : 0;
  answer_head h = {static_cast<uint32_t>(c->method), status, len};
  worker_send(&h, sizeof h);
  if (len)
    worker_send(c->reply, len);
  free(c->reply);
  c->reply = nullptr;
}

worker_call *worker_call_of(ubus_request *req) {
  return container_of(req, worker_call, req);
}

void worker_data(ubus_request *req, int, blob_attr *msg) {
  worker_call *c = worker_call_of(req);
  if (!c->pending || c->reply || !msg)
    return;
  size_t n = blob_pad_len(msg);
  if (n > answer_max_len)
    return;
  c->reply = static_cast<blob_attr *>(malloc(n));
  if (c->reply)
    memcpy(c->reply, msg, n);
}

void worker_complete(ubus_request *req, int status) {
  worker_call *c = worker_call_of(req);
  if (c->pending)
    worker_answer(c, status);
}

// Ends every call still held on the bus with status; the request is taken
// off the connection first, so that no callback of it runs later.
void worker_drop_calls(int status) {
  for (worker_call &c : worker.calls) {
    if (!c.pending)
      continue;
    c.pending = false;
    if (worker.bus)
      ubus_abort_request(worker.bus, &c.req);
    c.pending = true;
    worker_answer(&c, status);
  }
}

void worker_call_limit(uloop_timeout *t) {
  worker_call *c = container_of(t, worker_call, limit);
  if (!c->pending)
    return;
  c->pending = false;
  ubus_abort_request(worker.bus, &c->req);
  c->pending = true;
  worker_answer(c, UBUS_STATUS_TIMEOUT);
}

void worker_free_bus() {
  if (!worker.bus)
    return;
  ubus_free(worker.bus);
  worker.bus = nullptr;
  worker.lost = false;
}

void worker_reap_bus(uloop_timeout *) {
  if (worker.lost)
    worker_free_bus();
}

void worker_lost(ubus_context *ctx) {
  uloop_fd_delete(&ctx->sock);
  worker_drop_calls(UBUS_STATUS_CONNECTION_FAILED);
  worker.lost = true;
  // Freed outside the library's own callback.
  uloop_timeout_set(&worker.reap_bus, 0);
}

// The id of kiv-rpc, connecting first when there is no connection; a
// connection that fails the lookup is replaced once. Both may wait as
// long as the bus does: this is the process that may.
int worker_lookup(uint32_t *id) {
  int status = UBUS_STATUS_CONNECTION_FAILED;
  for (int attempt = 0; attempt < 2 && status == UBUS_STATUS_CONNECTION_FAILED; attempt++) {
    if (worker.lost)
      worker_free_bus();
    if (!worker.bus) {
      worker.bus = ubus_connect(worker.socket);
      if (!worker.bus)
        return UBUS_STATUS_CONNECTION_FAILED;
      worker.bus->connection_lost = worker_lost;
      ubus_add_uloop(worker.bus);
    }
    // Looked up for every batch of calls: a restarted rpcd has a new id.
    status = ubus_lookup_id(worker.bus, "kiv-rpc", id);
    if (status == UBUS_STATUS_CONNECTION_FAILED) {
      worker_drop_calls(UBUS_STATUS_CONNECTION_FAILED);
      if (worker.bus->sock.registered)
        uloop_fd_delete(&worker.bus->sock);
      worker_free_bus();
    }
  }
  return status;
}

void worker_start_calls(const bool *asked) {
  uint32_t id = 0;
  int found = worker_lookup(&id);
  for (int m = 0; m < metrics_method_count; m++) {
    if (!asked[m])
      continue;
    worker_call &c = worker.calls[m];
    c.pending = true;
    if (found != UBUS_STATUS_OK) {
      worker_answer(&c, found);
      continue;
    }
    c.req = ubus_request{};
    int r = ubus_invoke_async(worker.bus, id, metrics_method_name(c.method), worker.no_args.head,
                              &c.req);
    if (r != UBUS_STATUS_OK) {
      worker_answer(&c, r);
      continue;
    }
    c.req.data_cb = worker_data;
    c.req.complete_cb = worker_complete;
    ubus_complete_request_async(worker.bus, &c.req);
    uloop_timeout_set(&c.limit, bus_worker_call_limit_ms);
  }
}

void worker_readable(uloop_fd *u, unsigned) {
  unsigned char asks[64];
  ssize_t n = read(u->fd, asks, sizeof asks);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (n <= 0) {
    uloop_end();  // the exporter is gone
    return;
  }
  bool asked[metrics_method_count] = {};
  bool any = false;
  for (ssize_t i = 0; i < n; i++) {
    // A method already held stays with the call it has.
    if (asks[i] < metrics_method_count && !worker.calls[asks[i]].pending)
      asked[asks[i]] = any = true;
  }
  if (any)
    worker_start_calls(asked);
}

void close_other_fds(int keep) {
  if (syscall(SYS_close_range, 3u, static_cast<unsigned>(keep) - 1, 0u) == 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0u, 0u) == 0)
    return;
  for (int i = 3; i < 4096; i++)
    if (i != keep)
      close(i);
}

[[noreturn]] void worker_main(int fd, const char *socket) {
  // A loop of its own: none of the exporter's descriptors, timers or
  // children (the listening socket and clients must close with it).
  uloop_done();
  close_other_fds(fd);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGHUP, SIG_IGN);
  if (uloop_init() != 0)
    _exit(3);
  worker.fd = fd;
  worker.socket = socket;
  worker.reap_bus.cb = worker_reap_bus;
  for (int m = 0; m < metrics_method_count; m++) {
    worker.calls[m].method = static_cast<metrics_method>(m);
    worker.calls[m].limit.cb = worker_call_limit;
  }
  blob_buf_init(&worker.no_args, 0);
  worker.parent.fd = fd;
  worker.parent.cb = worker_readable;
  uloop_fd_add(&worker.parent, ULOOP_READ);
  uloop_run();
  worker_drop_calls(UBUS_STATUS_CONNECTION_FAILED);
  if (worker.bus && worker.bus->sock.registered)
    uloop_fd_delete(&worker.bus->sock);
  worker_free_bus();
  blob_buf_free(&worker.no_args);
  uloop_done();
  _exit(0);
}

// --- the exporter's side ------------------------------------------------

// One worker process, kept until reaped.
struct worker_proc {
  uloop_process proc;
  worker_proc *next;
};

struct link_state {
  bus_worker_answer_fn on_answer;
  worker_proc *unreaped;
  pid_t pid;  // the current worker; 0: none, -1: reaped, its socket not yet read
  uloop_fd sock;
  bool busy[metrics_method_count];
  double since[metrics_method_count];
  // The answer being read: its head, then its reply.
  answer_head head;
  size_t head_got;
  blob_attr *body;
  size_t body_got;
};
// The exporter's end of its link to the worker.
link_state exporter_end;

void link_forget(worker_proc *wp) {
  for (worker_proc **q = &exporter_end.unreaped; *q; q = &(*q)->next) {
    if (*q == wp) {
      *q = wp->next;
      break;
    }
  }
  free(wp);
}

void link_reaped(uloop_process *p, int) {
  // Its socket's end, read on the loop, says the rest.
  if (p->pid == exporter_end.pid)
    exporter_end.pid = -1;
  link_forget(container_of(p, worker_proc, proc));
}

// Forgets the worker (killed, or its socket closed): its calls end
// unanswered, with the connection's failure.
void link_drop() {
  if (exporter_end.sock.registered)
    uloop_fd_delete(&exporter_end.sock);
  if (exporter_end.sock.fd >= 0)
    close(exporter_end.sock.fd);
  exporter_end.sock.fd = -1;
  if (exporter_end.pid > 0)
    kill(exporter_end.pid, SIGKILL);
  exporter_end.pid = 0;
  free(exporter_end.body);
  exporter_end.body = nullptr;
  exporter_end.head_got = exporter_end.body_got = 0;
  for (int m = 0; m < metrics_method_count; m++) {
    if (!exporter_end.busy[m])
      continue;
    exporter_end.busy[m] = false;
    exporter_end.on_answer(static_cast<metrics_method>(m), UBUS_STATUS_CONNECTION_FAILED, nullptr);
  }
}

void link_deliver() {
  answer_head h = exporter_end.head;
  blob_attr *body = exporter_end.body;
  exporter_end.body = nullptr;
  exporter_end.head_got = exporter_end.body_got = 0;
  auto m = static_cast<metrics_method>(h.method);
  if (!exporter_end.busy[m]) {
    free(body);
    return;
  }
  exporter_end.busy[m] = false;
  exporter_end.on_answer(m, h.status, body);
}

// Reads what the worker wrote; false when its socket must close (the
// worker ended, or wrote what it never writes).
bool link_read() {
  for (;;) {
    char *to;
    size_t want;
    if (exporter_end.head_got < sizeof exporter_end.head) {
      to = reinterpret_cast<char *>(&exporter_end.head) + exporter_end.head_got;
      want = sizeof exporter_end.head - exporter_end.head_got;
    } else {
      to = reinterpret_cast<char *>(exporter_end.body) + exporter_end.body_got;
      want = exporter_end.head.len - exporter_end.body_got;
    }
    ssize_t n = read(exporter_end.sock.fd, to, want);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return true;
    if (n <= 0)
      return false;
    if (exporter_end.head_got < sizeof exporter_end.head) {
      exporter_end.head_got += static_cast<size_t>(n);
      if (exporter_end.head_got < sizeof exporter_end.head)
        continue;
      if (exporter_end.head.method >= metrics_method_count ||
          exporter_end.head.len > answer_max_len ||
          (exporter_end.head.len && exporter_end.head.len < sizeof(blob_attr)))
        return false;
      if (exporter_end.head.len == 0) {
        link_deliver();
        continue;
      }
      exporter_end.body = static_cast<blob_attr *>(malloc(exporter_end.head.len));
      if (!exporter_end.body)
        return false;
      continue;
    }
    exporter_end.body_got += static_cast<size_t>(n);
    if (exporter_end.body_got < exporter_end.head.len)
      continue;
    if (blob_pad_len(exporter_end.body) != exporter_end.head.len)
      return false;
    link_deliver();
  }
}

void link_readable(uloop_fd *, unsigned) {
  if (!link_read()) {
    link_drop();
  }
}

bool link_spawn(const char *socket) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return false;
  auto *wp = static_cast<worker_proc *>(calloc(1, sizeof(worker_proc)));
  if (!wp) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    worker_main(sv[1], socket);
  }
  close(sv[1]);
  if (pid < 0) {
    free(wp);
    close(sv[0]);
    return false;
  }
  wp->proc.pid = pid;
  wp->proc.cb = link_reaped;
  uloop_process_add(&wp->proc);
  wp->next = exporter_end.unreaped;
  exporter_end.unreaped = wp;
  exporter_end.pid = pid;
  exporter_end.sock = uloop_fd{};
  exporter_end.sock.fd = sv[0];
  exporter_end.sock.cb = link_readable;
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  uloop_fd_add(&exporter_end.sock, ULOOP_READ);
  return true;
}

}  // namespace

void bus_worker_init(bus_worker_answer_fn on_answer) {
  exporter_end.on_answer = on_answer;
  exporter_end.sock.fd = -1;
}

bool bus_worker_call(metrics_method m, const char *socket) {
  if (exporter_end.busy[m])
    return true;
  if (exporter_end.pid < 0)
    link_drop();  // reaped before its socket's end was read
  if (exporter_end.sock.fd < 0 && !link_spawn(socket))
    return false;
  unsigned char b = static_cast<unsigned char>(m);
  // One byte of at most six held: it always fits the socket's buffer.
  ssize_t n;
  do {
    n = send(exporter_end.sock.fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    link_drop();
    return false;
  }
  exporter_end.busy[m] = true;
  exporter_end.since[m] = now_seconds();
  return true;
}

bool bus_worker_busy(metrics_method m) {
  return exporter_end.busy[m];
}

double bus_worker_busy_seconds(metrics_method m) {
  return exporter_end.busy[m] ? now_seconds() - exporter_end.since[m] : 0;
}

void bus_worker_check() {
  double now = now_seconds();
  for (int m = 0; m < metrics_method_count; m++) {
    if (exporter_end.busy[m] && now - exporter_end.since[m] > bus_worker_stuck_ms / 1000.0) {
      fprintf(stderr, "kiv-exporter: the bus worker is stuck (no answer in %d s), restarting it\n",
              bus_worker_stuck_ms / 1000);
      link_drop();
      return;
    }
  }
}

void bus_worker_stop() {
  link_drop();
}

void bus_worker_shutdown() {
  link_drop();
  // Killed; whoever reaps orphans reaps them.
  while (worker_proc *wp = exporter_end.unreaped) {
    uloop_process_delete(&wp->proc);
    link_forget(wp);
  }
}

// bus_bench: what one call through ubusd costs.
//
//  1. The round trip of a small synchronous call between two clients
//     through ubusd, beside the floor: the same bytes relayed through a
//     third process over Unix sockets (one epoll relay, no framing).
//  2. `ubus call` as a whole process.
//  3. The throughput of one reply just under the bus's message limit.
//
// Run it in scripts/sandbox (bench/run bus does): it makes its sockets
// under /tmp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "bench/timing.h"
#include "bench/usage.h"
#include "wire.h"

namespace {

// Calls and relayed round trips alternate in batches, so that a change
// in the machine's load falls on both alike.
constexpr int batches = 20;
constexpr int batch_size = 1000;
// 20 batches of 1000 give 20,000 timed samples for each of the two paths; the warm-up batches are
// not among them.
constexpr int round_trips = batches * batch_size;
constexpr int cli_runs = 200;
// The 1024 bytes left over make room for the message header, the attribute headers and the
// string's name, which count towards the limit too.
constexpr int big_size = KIV_BUS_MAX_MSGLEN - 1024;
constexpr int big_runs = 10;

// Prints errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void die(const char *what) {
  fprintf(stderr, "bus_bench: %s: %s\n", what, strerror(errno));
  exit(1);
}

// --- the bus side -----------------------------------------------------

struct blob_buf reply_buf;

// Sends the request's own attributes back. call_sizes relies on this when it uses the same msg for
// the size of both directions.
int h_echo(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
           const char *, struct blob_attr *msg) {
  ubus_send_reply(ctx, req, msg);
  return 0;
}

int h_big(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
          const char *, struct blob_attr *) {
  // Built in the first call and kept, so later calls don't pay for filling the string, only for
  // copying it into the reply.
  static std::string data(big_size, 'x');
  blob_buf_init(&reply_buf, 0);
  blobmsg_add_string(&reply_buf, "data", data.c_str());
  return ubus_send_reply(ctx, req, reply_buf.head);
}

const struct ubus_method bench_methods[] = {
    UBUS_METHOD_NOARG("echo", h_echo),
    UBUS_METHOD_NOARG("big", h_big),
};
struct ubus_object_type bench_type = UBUS_OBJECT_TYPE("bench", bench_methods);

// Runs argv[0] as a path, since execv does not search PATH. If the exec fails, the child leaves
// with 127 through _exit, which does not flush the stdio buffers it inherited from the parent.
pid_t spawn(const std::vector<std::string> &argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process to end, so that it is reaped and its sockets are closed before the caller
// goes on.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The parent returns at once, before the object is registered, so callers must use wait_object
// before the first call. The child never returns from here: it opens its own connection, serves
// "bench" from its uloop and leaves through _exit.
pid_t start_callee(const std::string &socket) {
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  uloop_init();
  struct ubus_context *ctx = ubus_connect(socket.c_str());
  if (!ctx)
    _exit(1);
  ubus_add_uloop(ctx);
  static struct ubus_object obj = {};
  obj.name = "bench";
  obj.type = &bench_type;
  obj.methods = bench_methods;
  obj.n_methods = 2;
  if (ubus_add_object(ctx, &obj) != 0)
    _exit(1);
  // Runs until stop() sends SIGTERM, which uloop handles by ending the loop.
  uloop_run();
  _exit(0);
}

// Tries 500 times with 10 ms between, so about 5 s, because ubusd creates its socket some time
// after spawn has returned.
struct ubus_context *connect_when_up(const std::string &socket) {
  for (int i = 0; i < 500; i++) {
    struct ubus_context *ctx = ubus_connect(socket.c_str());
    if (ctx)
      return ctx;
    usleep(10000);
  }
  fprintf(stderr, "bus_bench: ubusd did not come up\n");
  exit(1);
}

// Polls for about 5 s as well. The id it returns is the one ubusd gave the object, which
// ubus_invoke needs in place of the name.
uint32_t wait_object(struct ubus_context *ctx, const char *name) {
  uint32_t id;
  for (int i = 0; i < 500; i++) {
    if (ubus_lookup_id(ctx, name, &id) == 0)
      return id;
    usleep(10000);
  }
  fprintf(stderr, "bus_bench: %s did not appear\n", name);
  exit(1);
}

// Set by big_cb in the calling process; main clears it before each large call, so that a size left
// from the previous call cannot pass the check.
size_t big_got;
void big_cb(struct ubus_request *, int, struct blob_attr *msg) {
  big_got = blob_len(msg);
}

// --- the floor --------------------------------------------------------

int unix_listen(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  // bind fails on a path that already exists, even when nothing listens there.
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0 ||
      listen(fd, 4) < 0)
    die("listen");
  return fd;
}

int unix_connect(const std::string &path) {
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  for (int i = 0; i < 500; i++) {
    // Each attempt uses a new socket; the failed one is closed before the pause.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0)
      return fd;
    close(fd);
    usleep(10000);
  }
  die("connect");
}

// The relay: accepts two connections and passes bytes between them,
// event-driven, as any bus daemon must at the least.
void relay(int lfd) {
  // The client connects first and the server second, but the order has no effect: bytes from
  // either end go to the other.
  int a = accept(lfd, nullptr, nullptr);
  int b = accept(lfd, nullptr, nullptr);
  int ep = epoll_create1(0);
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = a;
  epoll_ctl(ep, EPOLL_CTL_ADD, a, &ev);
  ev.data.fd = b;
  epoll_ctl(ep, EPOLL_CTL_ADD, b, &ev);
  std::vector<char> buf(256 * 1024);
  for (;;) {
    struct epoll_event evs[2];
    int n = epoll_wait(ep, evs, 2, -1);
    for (int i = 0; i < n; i++) {
      int from = evs[i].data.fd, to = from == a ? b : a;
      ssize_t r = read(from, buf.data(), buf.size());
      // End of input or an error on either side ends the whole relay process.
      if (r <= 0)
        _exit(0);
      // A write to a stream socket may take only part of the data, so the rest is sent from the
      // offset reached.
      for (ssize_t off = 0; off < r;) {
        ssize_t w = write(to, buf.data() + off, r - off);
        if (w <= 0)
          _exit(1);
        off += w;
      }
    }
  }
}

// A stream keeps no message boundaries: one read may return part of a reply, so this loops until n
// bytes are there. End of input before that counts as a failure.
void read_full(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0)
      die("read");
    p += r;
    n -= r;
  }
}

void write_full(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0)
      die("write");
    p += w;
    n -= w;
  }
}

// A client, the relay and a server that answers each request with
// reply_len bytes.
struct floor_setup {
  pid_t relay_pid, server_pid;
  int client;
  // Sized once by floor_start, so that the timed loop does not allocate.
  std::vector<char> req, reply;
};

// The socket listens before the fork, so the client's connect can succeed even before the relay
// reaches accept. Both children stay in their own loops and never return from here; the caller
// must end them with floor_stop.
floor_setup floor_start(const std::string &dir, size_t req_len, size_t reply_len) {
  floor_setup f;
  std::string path = dir + "/relay.sock";
  int lfd = unix_listen(path);
  f.relay_pid = fork();
  if (f.relay_pid == 0)
    relay(lfd);
  // The relay has its own copy of the listening socket from the fork.
  close(lfd);
  f.client = unix_connect(path);
  f.server_pid = fork();
  if (f.server_pid == 0) {
    int s = unix_connect(path);
    std::vector<char> req(req_len), reply(reply_len, 'r');
    for (;;) {
      read_full(s, req.data(), req.size());
      write_full(s, reply.data(), reply.size());
    }
  }
  f.req.assign(req_len, 'q');
  f.reply.resize(reply_len);
  return f;
}

// One request is out at a time, as with the synchronous ubus_invoke in bus_batch, so the two
// timings compare like with like. With times null the batch runs unrecorded, as a warm-up.
void floor_batch(floor_setup &f, std::vector<double> *times) {
  for (int i = 0; i < batch_size; i++) {
    double t0 = bench_now_us();
    write_full(f.client, f.req.data(), f.req.size());
    read_full(f.client, f.reply.data(), f.reply.size());
    if (times)
      times->push_back(bench_now_us() - t0);
  }
}

// The server inherited a copy of the client socket when it was forked, so closing it here does not
// yet give the relay an end of input; the server has to go first. stop() works on a relay that has
// already left too, since it is not reaped until then.
void floor_stop(floor_setup &f) {
  close(f.client);
  stop(f.server_pid);
  stop(f.relay_pid);
}

// No data callback is given, so the echoed data is received and dropped; the call returns when the
// status arrives or after 5000 ms.
void bus_batch(struct ubus_context *ctx, uint32_t id, struct blob_attr *msg,
               std::vector<double> *times) {
  for (int i = 0; i < batch_size; i++) {
    double t0 = bench_now_us();
    if (ubus_invoke(ctx, id, "echo", msg, nullptr, nullptr, 5000) != 0) {
      fprintf(stderr, "bus_bench: call failed\n");
      exit(1);
    }
    if (times)
      times->push_back(bench_now_us() - t0);
  }
}

// The bytes one small call puts on the wire each way.
void call_sizes(struct blob_attr *msg, size_t *req, size_t *reply) {
  // Nothing built here is sent; only the lengths are used. A call puts one invoke message on the
  // wire on the way out, and a data message followed by a status message on the way back, hence
  // the sum for the reply.
  ubus_wire::builder inv(UBUS_MSG_INVOKE, 1, 1);
  inv.add_u32(UBUS_ATTR_OBJID, 1);
  inv.add_str(UBUS_ATTR_METHOD, "echo");
  inv.add(UBUS_ATTR_DATA, msg, static_cast<uint32_t>(blob_raw_len(msg)));
  ubus_wire::builder data(UBUS_MSG_DATA, 1, 1);
  data.add_u32(UBUS_ATTR_OBJID, 1);
  data.add(UBUS_ATTR_DATA, msg, static_cast<uint32_t>(blob_raw_len(msg)));
  ubus_wire::builder status(UBUS_MSG_STATUS, 1, 1);
  status.add_u32(UBUS_ATTR_STATUS, 0);
  status.add_u32(UBUS_ATTR_OBJID, 1);
  *req = inv.size();
  *reply = data.size() + status.size();
}

}  // namespace

constexpr bench_cli cli = {
    "bus_bench",
    "usage: bus_bench\n"
    "\n"
    "What one call through ubusd costs: a small call between two clients beside\n"
    "the same bytes through a plain relay, `ubus call` as a whole process, and\n"
    "one reply just under the message limit. Makes its sockets under /tmp: run\n"
    "it as bench/run bus, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  bench_at_most(cli, bench_args(cli, argc, argv), 0);
  // Its sockets go under /tmp: only the sandbox's own will do.
  const char *sandbox = getenv("KIV_SANDBOX");
  if (!sandbox || strcmp(sandbox, "1") != 0) {
    fprintf(stderr, "bus_bench: makes its sockets under /tmp: run it as bench/run bus\n");
    return 1;
  }
  // A write to a closed socket then returns an error, which write_full reports, instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/bus-bench.XXXXXX";
  // mkdtemp writes the generated name over the X's, so tmpl has to be a writable array.
  if (!mkdtemp(tmpl))
    die("mkdtemp");
  std::string dir = tmpl;
  std::string socket = dir + "/ubus.sock";

  // The order matters: ubusd must answer before the callee is forked, as the callee tries to
  // connect only once, and the object must be registered before its id can be looked up.
  pid_t ubusd = spawn({UBUSD_PATH, "-s", socket});
  struct ubus_context *ctx = connect_when_up(socket);
  pid_t callee = start_callee(socket);
  uint32_t id = wait_object(ctx, "bench");

  struct blob_buf msg = {};
  blob_buf_init(&msg, 0);
  blobmsg_add_string(&msg, "name", "br-lan");
  blobmsg_add_u32(&msg, "mtu", 1500);

  size_t req_len, reply_len;
  call_sizes(msg.head, &req_len, &reply_len);
  floor_setup fl = floor_start(dir, req_len, reply_len);
  std::vector<double> bus_times, floor_times;
  bus_batch(ctx, id, msg.head, nullptr);  // warm-up
  floor_batch(fl, nullptr);
  for (int b = 0; b < batches; b++) {
    bus_batch(ctx, id, msg.head, &bus_times);
    floor_batch(fl, &floor_times);
  }
  floor_stop(fl);

  std::vector<double> cli_times;
  std::string cli_socket = socket;
  for (int i = 0; i < cli_runs; i++) {
    // The time covers the fork, the exec, the tool's own connection and lookup, the call, and its
    // exit up to waitpid.
    double t0 = bench_now_us();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      // Drops the reply that the tool prints, so it does not mix with the results.
      dup2(null, 1);
      execl(UBUS_CLI_PATH, UBUS_CLI_PATH, "-s", cli_socket.c_str(), "call", "bench", "echo",
            "{\"name\":\"br-lan\",\"mtu\":1500}", static_cast<char *>(nullptr));
      _exit(127);
    }
    int st;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      fprintf(stderr, "bus_bench: ubus call failed\n");
      return 1;
    }
    cli_times.push_back(bench_now_us() - t0);
  }

  std::vector<double> big_times;
  for (int i = 0; i < big_runs; i++) {
    big_got = 0;
    double t0 = bench_now_us();
    // Status 0 alone is not enough: the payload that big_cb saw must also be at least as long as
    // the string asked for.
    if (ubus_invoke(ctx, id, "big", msg.head, big_cb, nullptr, 30000) != 0 || big_got < big_size) {
      fprintf(stderr, "bus_bench: the large call failed\n");
      return 1;
    }
    big_times.push_back(bench_now_us() - t0);
  }

  // All samples are in microseconds; the lines for whole processes and for the large reply divide
  // by 1000 to print milliseconds.
  bench_stats b = bench_summarize(bus_times), f = bench_summarize(floor_times),
              c = bench_summarize(cli_times), g = bench_summarize(big_times);
  printf("small call round trip (%d calls, %zu bytes out, %zu back)\n", round_trips, req_len,
         reply_len);
  printf("  through ubusd        mean %7.1f us  median %7.1f us  p99 %7.1f us\n", b.mean, b.median,
         b.p99);
  printf("  relay floor          mean %7.1f us  median %7.1f us  p99 %7.1f us\n", f.mean, f.median,
         f.p99);
  printf("  ratio (median)       %.2fx  (target: within 1.50x; the platform's bus: 80-100 us)\n",
         b.median / f.median);
  printf("ubus call as a process (%d runs)\n", cli_runs);
  printf("  mean %7.2f ms  median %7.2f ms  p99 %7.2f ms\n", c.mean / 1000, c.median / 1000,
         c.p99 / 1000);
  printf("one reply of %d bytes (%d runs)\n", big_size, big_runs);
  printf("  median %7.2f ms  = %7.1f MiB/s (best %7.1f MiB/s)\n", g.median / 1000,
         8.0 / (g.median / 1e6),
         8.0 / (*std::min_element(big_times.begin(), big_times.end()) / 1e6));

  blob_buf_free(&msg);
  // The callee filled its own copy after the fork; the one in this process was never used and is
  // still empty.
  blob_buf_free(&reply_buf);
  ubus_free(ctx);
  // The callee goes before ubusd, so the bus is still up while its client leaves.
  stop(callee);
  stop(ubusd);
  std::string rm = "rm -rf " + dir;
  // A cleanup that fails makes the exit status 1, even though the results have been printed.
  return system(rm.c_str()) == 0 ? 0 : 1;
}

// gateway_bench: ubus-http's memory and answering under the attacks of
// tests/platform/uhttpd-ubus/gateway_abuse_test.cc, at the attacks' own sizes:
//
//  0. One call, for scale.
//  1. Four clients at once each sending the largest batch the gateway
//     takes (64 KiB): "list" of every object unauthenticated, then
//     getNetworkDevices logged in; and the attack's own 1 MiB batch of
//     11,516 "list" requests with the all-zero session.
//  2. Three clients that send the largest batch and never read.
//  3. A new client (the page, and one call) while 500 slow senders or
//     2,000 idle kept-alive connections are held.
//  4. A "list" of 262,119 patterns, and the most patterns 64 KiB holds
//     while the page is fetched.
//  5. The bus daemon stopped (SIGSTOP): the page, and one call.
//  6. 110 logged-in clients that each send a batch whose answer is
//     1.4 MB and never read it, then 14 fresh clients one after another.
//
// Resident memory is the gateway's VmRSS, sampled every 2 ms; times are
// from a fresh connection to the whole answer. Run it in scripts/sandbox
// (bench/run gateway does).
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "web_client.h"

using namespace kiv::test;
using namespace webtest;

namespace {

constexpr int port = 8080, slow_port = 8081;

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

pid_t listener_pid(int p) {
  std::string ss = sh_out("ss -Hltnp 'sport = :" + std::to_string(p) + "'");
  size_t at = ss.find("pid=");
  return at == std::string::npos ? 0 : std::atoi(ss.c_str() + at + 4);
}

// The peak of pid's resident memory while f runs.
template <typename F>
long peak_kb_during(pid_t pid, F &&f) {
  std::atomic<bool> done{false};
  long peak = rss_kb(pid);
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_kb(pid));
      usleep(2000);
    }
  });
  f();
  done = true;
  sampler.join();
  return std::max(peak, rss_kb(pid));
}

std::string batch_of(const std::string &el, size_t size) {
  std::string b = "[" + el;
  while (b.size() + el.size() + 2 <= size)
    b += "," + el;
  return b + "]";
}

std::string batch_of_count(const std::string &el, size_t n) {
  std::string b = "[" + el;
  for (size_t i = 1; i < n; i++)
    b += "," + el;
  return b + "]";
}

// "413 Request Entity Too Large" from an answer's status line.
std::string status_of(const std::string &answer) {
  if (answer.size() < 9)
    return "none";
  return answer.substr(9, answer.find("\r\n") - 9);
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
    n++;
  return n;
}

std::string post_request(const std::string &body) {
  return "POST /ubus HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string page_request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// Milliseconds until the whole answer of a fresh request.
double answer_ms(int p, const std::string &request, std::string *answer = nullptr) {
  double t0 = bench_now_us();
  std::string r = http_exchange(p, request, 60000);
  if (answer)
    *answer = r;
  return bench_ms_since(t0);
}

// The new client's worst of n tries, the page and one call alternating.
double new_client_worst_ms(int n) {
  std::string call = post_request(rpc_call(unauth_session, "session", "access"));
  double worst = 0;
  for (int i = 0; i < n; i++) {
    std::string r;
    double ms = answer_ms(port, i % 2 ? call : page_request, &r);
    if (r.rfind("HTTP/1.1 200 ", 0) != 0)
      ms = 1e9;
    worst = std::max(worst, ms);
  }
  return worst;
}

// A board file that makes each getBoardJSON answer about size bytes.
void write_board(size_t size) {
  std::string pad(size > 120 ? size - 120 : 0, 'x');
  write_file("/etc/board.json", R"({"model":{"id":"kiv,bench","name":"KIV bench"},)"
                                R"("system":{"hostname":"kiv"},"note":")" +
                                    pad + "\"}");
}

// 6. Clients that never read the answer of their batch: the gateway's
// peak memory while they hold it, and how soon fresh clients are served.
// A connection whose receive buffer is rcvbuf bytes (0: the kernel's).
int connect_with_rcvbuf(int rcvbuf) {
  if (!rcvbuf)
    return http_connect(port);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// With the kernel's buffers the answers mostly leave the gateway; with
// small ones they wait in it.
void never_readers(pid_t gw, const std::string &sid, int rcvbuf) {
  constexpr int clients = 110, fresh = 14;
  std::string batch = batch_of(rpc_call(sid, "kiv-rpc", "getBoardJSON"), 65536);
  size_t elements = count(batch, "\"method\"");
  constexpr size_t answer_bytes = 1400000;
  write_board(answer_bytes / elements);
  std::string one = http(port, "POST", "/ubus", rpc_call(sid, "kiv-rpc", "getBoardJSON")).body;
  std::string req = post_request(batch);
  std::vector<int> fds;
  int answered = 0;
  double worst = 0;
  long peak = peak_kb_during(gw, [&] {
    for (int i = 0; i < clients; i++) {
      int fd = connect_with_rcvbuf(rcvbuf);
      if (fd >= 0 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0)
        fds.push_back(fd);
    }
    usleep(2000000);
    for (int i = 0; i < fresh; i++) {
      std::string r;
      double ms = answer_ms(
          port, i % 2 ? post_request(rpc_call(sid, "kiv-rpc", "getBoardJSON")) : page_request, &r);
      if (r.rfind("HTTP/1.1 200 ", 0) == 0) {
        answered++;
        worst = std::max(worst, ms);
      }
    }
    usleep(1000000);
  });
  for (int fd : fds)
    close(fd);
  usleep(500000);
  std::printf(
      "%d logged-in clients that never read a batch of %zu calls (%zu bytes, answer about "
      "%.1f MB), %s receive buffers: peak %ld kB; %d of %d fresh clients answered, the slowest "
      "in %.1f ms; after they go %ld kB\n",
      clients, elements, batch.size(), static_cast<double>(one.size() * elements) / 1e6,
      rcvbuf ? "4 KiB" : "the kernel's", peak, answered, fresh, worst, rss_kb(gw));
}

void raise_fd_limit() {
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

constexpr bench_cli cli = {
    "gateway_bench",
    "usage: gateway_bench\n"
    "\n"
    "ubus-http's resident memory and answering under one abusive client at a\n"
    "time, at the attacks' own sizes. Starts the daemons on ports 8080 and\n"
    "8081: run it as bench/run gateway, inside the sandbox.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  bench_at_most(cli, bench_args(cli, argc, argv), 0);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  require_sandbox();
  raise_fd_limit();
  Bus bus;
  write_fixture(bus.dir() + "/acl.d");
  start_host(bus, bus.dir() + "/acl.d");
  std::string www = bus.dir() + "/www";
  write_file(www + "/index.html", "<!doctype html><title>status</title>\n");
  start_gateway(bus, port, www);
  pid_t gw = listener_pid(port);
  if (gw <= 0) {
    std::fprintf(stderr, "gateway_bench: no gateway pid\n");
    return 1;
  }
  std::string admin = sid_of(http(port, "POST", "/ubus",
                                  rpc_call(unauth_session, "session", "login",
                                           R"({"username":"admin","password":"secret"})"))
                                 .body);
  http_exchange(port, page_request, 5000);
  std::printf("gateway resident at rest: %ld kB\n", rss_kb(gw));
  {
    // Each request's lookups wait for an object table read after it came.
    std::string one = post_request(rpc_call(admin, "kiv-rpc", "getBoardJSON"));
    std::vector<double> ms;
    for (int i = 0; i < 200; i++)
      ms.push_back(answer_ms(port, one));
    bench_stats st = bench_summarize(ms);
    std::printf("one call on a fresh connection: median %.2f ms, p99 %.2f ms\n", st.median, st.p99);
  }

  // 1. The largest batches, four at once, each read by its client.
  struct Batch {
    const char *what;
    std::string body;
  } batches[] = {
      {"unauthenticated, list of every object",
       batch_of(R"({"jsonrpc":"2.0","id":1,"method":"list","params":["*"]})", 65536)},
      {"logged in, getNetworkDevices",
       batch_of(rpc_call(admin, "kiv-rpc", "getNetworkDevices"), 65536)},
      {"the attack's batch of list with the all-zero session",
       batch_of_count(R"({"jsonrpc":"2.0","id":1,"method":"list","params":[")" +
                          std::string(unauth_session) + R"("]})",
                      11516)},
      {"the attack's logged-in batch of getNetworkDevices",
       batch_of_count(rpc_call(admin, "kiv-rpc", "getNetworkDevices"), 8733)},
  };
  for (const auto &b : batches) {
    std::vector<std::string> answers(4);
    std::vector<double> ms(4);
    long peak = peak_kb_during(gw, [&] {
      std::vector<std::thread> clients;
      for (int i = 0; i < 4; i++)
        clients.emplace_back(
            [&, i] { ms[i] = answer_ms(port, post_request(b.body), &answers[i]); });
      for (auto &t : clients)
        t.join();
    });
    usleep(500000);
    std::printf(
        "4 x %s (%zu requests, %zu bytes each): %s, %zu answers, %zu bytes each, "
        "slowest %.0f ms; peak %ld kB, after %ld kB\n",
        b.what, count(b.body, "\"method\""), b.body.size(), status_of(answers[0]).c_str(),
        count(answers[0], "\"jsonrpc\""), answers[0].size(),
        *std::max_element(ms.begin(), ms.end()), peak, rss_kb(gw));
  }

  // 2. Three clients that send the largest batch and never read.
  {
    std::string req = post_request(batches[0].body);
    std::vector<int> fds;
    long peak = peak_kb_during(gw, [&] {
      for (int i = 0; i < 3; i++) {
        int fd = http_connect(port);
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      usleep(3000000);
    });
    double worst = new_client_worst_ms(10);
    for (int fd : fds)
      close(fd);
    usleep(500000);
    std::printf(
        "3 clients that never read, largest list batch: peak %ld kB over 3 s, new client within "
        "%.1f ms, after they go %ld kB\n",
        peak, worst, rss_kb(gw));
  }

  // 1 and 2 at once: four readers of each largest batch beside three
  // clients that never read.
  {
    std::string req = post_request(batches[0].body);
    std::vector<int> fds;
    long peak = peak_kb_during(gw, [&] {
      for (int i = 0; i < 3; i++) {
        int fd = http_connect(port);
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      std::vector<std::thread> clients;
      for (int i = 0; i < 8; i++)
        clients.emplace_back([&, i] { answer_ms(port, post_request(batches[i % 2].body)); });
      for (auto &t : clients)
        t.join();
    });
    for (int fd : fds)
      close(fd);
    usleep(500000);
    std::printf(
        "all at once (4 + 4 readers of the largest batches, 3 that never read): peak %ld kB, "
        "after %ld kB\n",
        peak, rss_kb(gw));
  }

  // 3. Held connections.
  {
    std::vector<int> fds;
    for (int i = 0; i < 500; i++) {
      int fd = http_connect(port);
      if (fd >= 0 && send(fd, "G", 1, MSG_NOSIGNAL) == 1)
        fds.push_back(fd);
    }
    double worst = new_client_worst_ms(20);
    int open = 0;
    for (int fd : fds) {
      char c;
      if (recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN)
        open++;  // not closed by the gateway
      close(fd);
    }
    std::printf("500 slow senders held: new client answered within %.1f ms (%d still open)\n",
                worst, open);
  }
  {
    std::vector<int> fds;
    int answered = 0;
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 2000; i++) {
      int fd = http_connect(port);
      if (fd < 0)
        continue;
      send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 9 && std::string(buf, 12) == "HTTP/1.1 200")
        answered++;
      fds.push_back(fd);
    }
    double worst = new_client_worst_ms(20);
    for (int fd : fds)
      close(fd);
    std::printf(
        "2,000 idle kept-alive connections: %d of 2000 answered, new client within %.1f ms; "
        "resident %ld kB\n",
        answered, worst, rss_kb(gw));
  }

  // 4. Patterns.
  {
    std::string many = R"({"jsonrpc":"2.0","id":1,"method":"list","params":["*")";
    for (int i = 1; i < 262119; i++)
      many += R"(,"*")";
    many += "]}";
    std::string r;
    double ms = answer_ms(port, post_request(many), &r);
    std::printf("list of 262,119 patterns (%zu bytes): %s in %.1f ms\n", many.size(),
                status_of(r).c_str(), ms);
    std::string most = R"({"jsonrpc":"2.0","id":1,"method":"list","params":["*")";
    while (most.size() + 8 < 65536)
      most += R"(,"*")";
    most += "]}";
    std::string answer;
    double list_ms = 0, worst = 0;
    long peak = peak_kb_during(gw, [&] {
      std::thread lister([&] { list_ms = answer_ms(port, post_request(most), &answer); });
      usleep(20000);
      worst = new_client_worst_ms(10);
      lister.join();
    });
    std::printf(
        "list of %zu patterns (64 KiB): %zu bytes in %.0f ms, new client meanwhile within %.1f "
        "ms; peak %ld kB\n",
        count(most, "\"*\""), answer.size(), list_ms, worst, peak);
  }

  never_readers(gw, admin, 0);
  never_readers(gw, admin, 4096);

  // 5. A stalled bus.
  {
    start_gateway(bus, slow_port, www, {"-t", "2"});
    pid_t ubusd = bus.ubusd_pid();
    kill(ubusd, SIGSTOP);
    std::string r;
    std::thread caller([&] {
      answer_ms(slow_port, post_request(rpc_call(admin, "kiv-rpc", "getBoardJSON")), &r);
    });
    double call_t0 = bench_now_us();
    usleep(100000);
    double page = 0;
    for (int i = 0; i < 10; i++)
      page = std::max(page, answer_ms(slow_port, page_request));
    caller.join();
    double call_ms = bench_ms_since(call_t0);
    kill(ubusd, SIGCONT);
    size_t body = r.find("{\"jsonrpc\"");
    std::printf(
        "bus daemon stopped: page within %.1f ms; a call (-t 2) answered after %.0f ms: %s\n", page,
        call_ms, body == std::string::npos ? "nothing" : r.substr(body).c_str());
  }
  return 0;
}

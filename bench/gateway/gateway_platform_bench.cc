// gateway_platform_bench: ubus-http beside the platform's uhttpd with its
// ubus module, on the platform run's bus, rpcd, plugin and access file,
// side by side in one run. Three figures, each the median of samples
// taken in turns from both gateways so that the machine's load falls on
// both alike:
//
//  - a small call (getBoardJSON, logged in) on a new connection;
//  - the same call on a kept-alive connection;
//  - the page's batch (its seven methods in one request) on a kept-alive
//    connection, as a browser sends it.
//
// Each line ends with ubus-http's time over uhttpd's. Built in the
// platform run's build (build-platform/kiv); run it in scripts/sandbox
// (bench/run gateway does).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "bench/usage.h"
#include "web_client.h"

using namespace kiv::test;
using namespace webtest;

namespace {

constexpr int uhttpd_port = 8080, ours_port = 8081;

std::string post_request(const std::string &body, bool close) {
  return std::string("POST /ubus HTTP/1.1\r\nHost: x\r\n") +
         (close ? "Connection: close\r\n" : "") +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Whether buf holds one whole answer (by its length or its last chunk).
bool answer_complete(const std::string &buf) {
  size_t head = buf.find("\r\n\r\n");
  if (head == std::string::npos)
    return false;
  std::string h = buf.substr(0, head);
  for (char &ch : h)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  size_t cl = h.find("content-length:");
  if (cl != std::string::npos)
    return buf.size() - head - 4 >= std::stoul(h.substr(cl + 15));
  if (h.find("transfer-encoding: chunked") != std::string::npos)
    return buf.size() >= head + 9 && buf.compare(buf.size() - 5, 5, "0\r\n\r\n") == 0 &&
           (buf.size() == head + 9 || buf.compare(buf.size() - 7, 2, "\r\n") == 0);
  return false;
}

// One request on an open connection, read to the end of its answer;
// milliseconds, or -1 when it did not come whole.
double exchange_ms(int fd, const std::string &request, std::string *answer) {
  double t0 = bench_now_us();
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return -1;
  answer->clear();
  char buf[65536];
  while (!answer_complete(*answer)) {
    // No delayed acknowledgement from this side: uhttpd writes an answer
    // in pieces, and a late ACK would hold its last piece back by 40 ms.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      return -1;
    answer->append(buf, static_cast<size_t>(n));
  }
  return bench_ms_since(t0);
}

struct Gateway {
  const char *name;
  int port;
  int kept = -1;  // the kept-alive connection
  std::vector<double> fresh, alive, batch;
};

bool answered(const std::string &answer, const char *what) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find(what) != std::string::npos;
}

}  // namespace

constexpr bench_cli cli = {
    "gateway_platform_bench",
    "usage: gateway_platform_bench [ROUNDS]\n"
    "\n"
    "ubus-http beside the platform's uhttpd on the platform's bus and rpcd:\n"
    "a small call on a new connection, on a kept-alive one, and the page's\n"
    "batch, ROUNDS times each (default 400), and ubus-http's time over\n"
    "uhttpd's. Starts the gateways on ports 8080 and 8081: run it as\n"
    "bench/run gateway, inside the sandbox, from the platform run's build.\n"
    "\n"
    "  -h, --help  show this help\n"};

int main(int argc, char **argv) {
  std::vector<std::string> args = bench_args(cli, argc, argv);
  bench_at_most(cli, args, 1);
  int rounds = args.empty() ? 400 : bench_count(cli, args[0], 10, 100000);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  require_sandbox();
  Bus bus;
  write_fixture(bus.dir() + "/acl.d");
  write_file("/etc/board.json",
             R"({"model":{"id":"kiv,bench","name":"KIV bench"},"hostname":"kiv"})");
  start_host(bus, bus.dir() + "/acl.d");
  std::string www = bus.dir() + "/www";
  write_file(www + "/index.html", "<!doctype html><title>status</title>\n");
  start_gateway(bus, uhttpd_port, www);
  bus.start_daemon("ubus-http",
                   {KIV_UBUS_HTTP, "-s", bus.socket(), "-d", www, "-p", std::to_string(ours_port)});
  for (int i = 0; i < 1000 && http_connect(ours_port) < 0; i++)
    usleep(10000);
  std::string sid = sid_of(http(uhttpd_port, "POST", "/ubus",
                                rpc_call(unauth_session, "session", "login",
                                         R"({"username":"admin","password":"secret"})"))
                               .body);
  if (sid.size() != 32) {
    std::fprintf(stderr, "gateway_platform_bench: no login\n%s", bus.logs().c_str());
    return 1;
  }
  std::string call = rpc_call(sid, "kiv-rpc", "getBoardJSON");
  static const char *const methods[] = {"getBoardJSON",       "getDSLStatus", "getNetworkDevices",
                                        "getWirelessDevices", "getHostHints", "getDHCPLeases",
                                        "getDUIDHints"};
  std::string batch = "[";
  for (size_t i = 0; i < std::size(methods); i++)
    batch += (i ? "," : "") + rpc_call(sid, "kiv-rpc", methods[i], "{}", std::to_string(i + 1));
  batch += "]";

  Gateway gws[] = {{"uhttpd", uhttpd_port, -1, {}, {}, {}},
                   {"ubus-http", ours_port, -1, {}, {}, {}}};
  std::string answer;
  for (Gateway &g : gws) {
    g.kept = http_connect(g.port);
    // The first answers of each, before the clock: both warm.
    for (int i = 0; i < 20; i++) {
      exchange_ms(g.kept, post_request(call, false), &answer);
      exchange_ms(g.kept, post_request(batch, false), &answer);
    }
    if (!answered(answer, R"("id":7)")) {
      std::fprintf(stderr, "gateway_platform_bench: %s did not answer the batch:\n%s\n", g.name,
                   answer.c_str());
      return 1;
    }
  }
  const std::string fresh_req = post_request(call, true), alive_req = post_request(call, false),
                    batch_req = post_request(batch, false);
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < 2; k++) {
      // Turns alternate which gateway goes first.
      Gateway &g = gws[(r + k) % 2];
      int fd = http_connect(g.port);
      double t0 = bench_now_us();
      std::string a = "";
      char buf[65536];
      send(fd, fresh_req.data(), fresh_req.size(), MSG_NOSIGNAL);
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        a.append(buf, static_cast<size_t>(n));
      double fresh = bench_ms_since(t0);
      close(fd);
      double alive = exchange_ms(g.kept, alive_req, &answer);
      bool alive_ok = answered(answer, "\"model\"");
      double b = exchange_ms(g.kept, batch_req, &answer);
      if (!answered(a, "\"model\"") || !alive_ok || !answered(answer, R"("id":7)")) {
        std::fprintf(stderr, "gateway_platform_bench: %s answered wrong:\n%s\n", g.name,
                     answer.c_str());
        return 1;
      }
      g.fresh.push_back(fresh);
      g.alive.push_back(alive);
      g.batch.push_back(b);
    }
  }
  std::printf("%d rounds, medians (p90) in ms, uhttpd then ubus-http, then the ratio:\n", rounds);
  struct Row {
    const char *what;
    std::vector<double> Gateway::*v;
  } rows[] = {{"small call, new connection", &Gateway::fresh},
              {"small call, kept-alive connection", &Gateway::alive},
              {"the page's batch of 7, kept-alive", &Gateway::batch}};
  for (const Row &row : rows) {
    bench_stats u = bench_summarize(gws[0].*row.v), o = bench_summarize(gws[1].*row.v);
    auto p90 = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() * 9 / 10];
    };
    std::printf("%-34s uhttpd %.3f (%.3f)  ubus-http %.3f (%.3f)  ratio %.2f\n", row.what, u.median,
                p90(gws[0].*row.v), o.median, p90(gws[1].*row.v), o.median / u.median);
  }
  for (Gateway &g : gws)
    close(g.kept);
  return 0;
}

// kiv-exporter against peers that stall: a stopped bus daemon costs a
// scrape its deadline and no more, a method still running is not called
// again, idle and half-sent connections never keep a scrape out, and the
// signals of a daemon (SIGHUP reads the settings again, SIGTERM and SIGINT
// end it with status 0).
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exporter_test.h"
#include "harness.h"

namespace kiv::test {
namespace {

using steady = std::chrono::steady_clock;

class ExporterStall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
};

const char *const methods[] = {"getNetworkDevices", "getWirelessDevices", "getDHCPLeases",
                               "getHostHints",      "getBoardJSON",       "getDSLStatus"};

std::string up(const std::string &method) {
  return "kiv_up{method=\"" + method + "\"}";
}
std::string status(const std::string &method) {
  return "kiv_status{method=\"" + method + "\"}";
}

double seconds_since(steady::time_point t) {
  return std::chrono::duration<double>(steady::now() - t).count();
}

// ubusd stopped with SIGSTOP for the scope's life; SIGCONT at its end, so
// that the bus stops cleanly whatever the test's outcome.
struct StoppedBus {
  pid_t pid;
  explicit StoppedBus(pid_t p) : pid(p) { EXPECT_EQ(::kill(pid, SIGSTOP), 0); }
  ~StoppedBus() { resume(); }
  void resume() {
    if (pid > 0)
      ::kill(pid, SIGCONT);
    pid = 0;
  }
};

// The pid of the process listening on 127.0.0.1:port (this network
// namespace's own), 0 if none.
pid_t listener_pid(int port) {
  std::string out = sh_out("ss -Htlnp 'sport = :" + std::to_string(port) +
                           "' | sed -n 's/.*pid=\\([0-9]*\\).*/\\1/p' | head -1");
  return static_cast<pid_t>(std::atoi(out.c_str()));
}

// Scrapes until pred holds for an answer (10 s at most); the last answer.
template <class Pred>
HttpAnswer scrape_until(int port, Pred pred) {
  HttpAnswer a;
  for (int i = 0; i < 100; i++) {
    a = scrape(port);
    if (a.status == 200 && pred(a.body))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return a;
}

// A stopped bus daemon: the scrape answers at its deadline, every method
// down with 7; the next one at once, each method still running (-1) and
// not called again; other pages answer meanwhile; and once the daemon
// goes on, so do the scrapes.
TEST_F(ExporterStall, AStoppedBusCostsAScrapeItsDeadline) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-t", "1.5"});
  ASSERT_EQ(sample_value(scrape(9734).body, up("getBoardJSON")), 1) << bus.logs();

  StoppedBus stopped(bus.ubusd_pid());
  steady::time_point t0 = steady::now();
  auto first = std::async(std::launch::async, [] { return scrape(9734); });
  // The page and a 404 answer while the scrape waits on the bus.
  for (const char *path : {"/", "/nothing"}) {
    HttpAnswer page = http_request("127.0.0.1", 9734, "GET", path);
    EXPECT_EQ(page.status, std::string(path) == "/" ? 200 : 404) << path;
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the scrape ended before the page answered";
  }
  HttpAnswer a = first.get();
  double took = seconds_since(t0);
  ASSERT_EQ(a.status, 200) << bus.logs();
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 1.5 + 2.0) << "a stalled bus costs the deadline and no more";
  for (const char *m : methods) {
    EXPECT_EQ(sample_value(a.body, up(m)), 0) << m;
    EXPECT_EQ(sample_value(a.body, status(m)), 7) << m;
  }
  // The calls are still held: the next scrape does not make them again.
  t0 = steady::now();
  a = scrape(9734);
  EXPECT_LT(seconds_since(t0), 1.4) << "nothing to wait for";
  for (const char *m : methods) {
    EXPECT_EQ(sample_value(a.body, up(m)), 0) << m;
    EXPECT_EQ(sample_value(a.body, status(m)), -1) << m;
  }
  stopped.resume();
  a = scrape_until(9734, [](const std::string &b) {
    return sample_value(b, up("getBoardJSON")) == 1 && sample_value(b, up("getDHCPLeases")) == 1;
  });
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1) << a.body;
  EXPECT_EQ(sample_value(a.body, "kiv_dhcp_leases{family=\"4\"}"), 3);
}

// An exporter that starts while the bus daemon is stopped waits in its
// first connect (the platform's libubus has no limit there): its scrapes
// still answer at their deadline, the scraper's own shorter one too, also
// for a scrape that joins one already running.
TEST_F(ExporterStall, AStoppedBusBeforeTheFirstConnect) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  StoppedBus stopped(bus.ubusd_pid());
  start_exporter(bus, {"-t", "3"});
  steady::time_point t0 = steady::now();
  auto starter = std::async(std::launch::async, [] { return scrape(9734); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto joiner = std::async(std::launch::async, [] {
    return http_request("127.0.0.1", 9734, "GET", "/metrics",
                        "X-Prometheus-Scrape-Timeout-Seconds: 0.6\r\n");
  });
  HttpAnswer j = joiner.get();
  double joined_took = seconds_since(t0);
  EXPECT_EQ(starter.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the joining scrape waited for the one it joined";
  ASSERT_EQ(j.status, 200);
  EXPECT_LT(joined_took, 0.3 + 0.5 + 1.5);
  for (const char *m : methods)
    EXPECT_EQ(sample_value(j.body, status(m)), 7) << m;
  HttpAnswer s = starter.get();
  double took = seconds_since(t0);
  ASSERT_EQ(s.status, 200);
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 3 + 2.0);
  for (const char *m : methods) {
    EXPECT_EQ(sample_value(s.body, up(m)), 0) << m;
    EXPECT_EQ(sample_value(s.body, status(m)), 7) << m;
    EXPECT_EQ(sample_value(s.body, "kiv_call_duration_seconds{method=\"" + std::string(m) + "\"}"),
              3)
        << m;
  }
  stopped.resume();
  HttpAnswer a = scrape_until(
      9734, [](const std::string &b) { return sample_value(b, up("getBoardJSON")) == 1; });
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1) << a.body;
}

// A bus that stays stopped: the call is given up after its limit (10 s,
// or 12 s for a worker stuck in a lookup that never ends: it is killed),
// and the next scrape calls again.
TEST_F(ExporterStall, AWorkerStuckPastItsLimitIsReplaced) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-t", "0.5", "-m", "getBoardJSON"});
  ASSERT_EQ(sample_value(scrape(9734).body, up("getBoardJSON")), 1) << bus.logs();
  StoppedBus stopped(bus.ubusd_pid());
  EXPECT_EQ(sample_value(scrape(9734).body, status("getBoardJSON")), 7);
  EXPECT_EQ(sample_value(scrape(9734).body, status("getBoardJSON")), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(12500));
  EXPECT_EQ(sample_value(scrape(9734).body, status("getBoardJSON")), 7);
  stopped.resume();
  HttpAnswer a = scrape_until(
      9734, [](const std::string &b) { return sample_value(b, up("getBoardJSON")) == 1; });
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1) << a.body;
}

// A method still running from an earlier scrape is reported running and
// not called again; the others answer as ever. getWirelessDevices waits
// on a silent network.wireless for the plugin's 2 s.
TEST_F(ExporterStall, AMethodStillRunningIsNotCalledAgain) {
  write_router_fixtures();
  Bus bus;
  write_file(bus.dir() + "/wireless.json", R"({"methods":{"status":{"never":true}}})");
  const std::string record = bus.dir() + "/wireless.jsonl";
  bus.start_service("network.wireless", bus.dir() + "/wireless.json", record);
  bus.start_rpcd();
  start_exporter(bus, {"-t", "0.5"});
  HttpAnswer a = scrape(9734);
  EXPECT_EQ(sample_value(a.body, status("getWirelessDevices")), 7) << a.body;
  a = scrape(9734);
  EXPECT_EQ(sample_value(a.body, up("getWirelessDevices")), 0) << a.body;
  EXPECT_EQ(sample_value(a.body, status("getWirelessDevices")), -1) << a.body;
  EXPECT_GT(sample_value(a.body, "kiv_call_duration_seconds{method=\"getWirelessDevices\"}"), 0.4);
  for (const char *m : methods) {
    if (std::string(m) != "getWirelessDevices") {
      EXPECT_EQ(sample_value(a.body, up(m)), 1) << m;
      EXPECT_EQ(sample_value(a.body, status(m)), 0) << m;
    }
  }
  EXPECT_EQ(sh_out("wc -l <" + shell_quote(record)), "1\n");
  // Once the plugin has given up on network.wireless, a scrape calls again.
  a = scrape_until(9734, [](const std::string &b) {
    return sample_value(b, status("getWirelessDevices")) != -1;
  });
  EXPECT_NE(sample_value(a.body, status("getWirelessDevices")), -1);
  EXPECT_EQ(sh_out("wc -l <" + shell_quote(record)), "2\n");
}

// A DSL script of 3 s, scraped every 1.5 s with a deadline of 1 s: the
// running call is not made again, so the script runs once for two
// scrapes, and the other methods stay up at every scrape.
TEST_F(ExporterStall, ASlowScriptScrapedOftenDragsNothingDown) {
  write_router_fixtures();
  write_file("/etc/init.d/dsl_control",
             "#!/bin/sh\necho x >>/tmp/dsl.calls\nsleep 3\necho 'dsl.line_state=\"UP\"'\n", 0755);
  remove_path("/tmp/dsl.calls");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-t", "1"});
  int others_up = 0, others = 0;
  std::vector<double> dsl;
  for (int i = 0; i < 5; i++) {
    steady::time_point t0 = steady::now();
    HttpAnswer a = scrape(9734);
    ASSERT_EQ(a.status, 200);
    for (const char *m : methods) {
      if (std::string(m) == "getDSLStatus") {
        dsl.push_back(sample_value(a.body, status(m)));
        continue;
      }
      if (std::string(m) == "getWirelessDevices")
        continue;  // no network.wireless on this bus
      others++;
      others_up += sample_value(a.body, up(m)) == 1;
    }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(others_up, others) << bus.logs();
  // Called at 0, 3 (or 4.5) s...: never while a call runs.
  EXPECT_EQ(dsl[0], 7);
  EXPECT_EQ(dsl[1], -1);
  std::string calls = sh_out("wc -l </tmp/dsl.calls");
  EXPECT_TRUE(calls == "2\n" || calls == "3\n") << calls;
}

// 200 connections that never send a request, or only half of one: a new
// scrape still answers within its deadline, and the connections closed to
// make room are those that waited longest.
TEST_F(ExporterStall, IdleConnectionsNeverKeepAScrapeOut) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-t", "1"});
  std::vector<int> idle;
  for (int i = 0; i < 200; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9734);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << i;
    if (i % 2) {
      const char half[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
      ASSERT_EQ(write(fd, half, sizeof half - 1), static_cast<ssize_t>(sizeof half - 1));
    }
    idle.push_back(fd);
  }
  steady::time_point t0 = steady::now();
  HttpAnswer a = scrape(9734);
  EXPECT_EQ(a.status, 200) << bus.logs();
  EXPECT_LT(seconds_since(t0), 1 + 2.0);
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1);
  // The oldest were closed for the newcomers; the newest are still open.
  auto closed = [](int fd) {
    pollfd p = {fd, POLLIN, 0};
    char c;
    return poll(&p, 1, 2000) == 1 && read(fd, &c, 1) <= 0;
  };
  EXPECT_TRUE(closed(idle.front()));
  EXPECT_TRUE(closed(idle[100]));
  pollfd p = {idle.back(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the newest connection was closed";
  for (int fd : idle)
    close(fd);
}

// SIGHUP reads the UCI package again: the methods and the port change; a
// wrong value leaves the settings as they were.
TEST_F(ExporterStall, SighupReadsTheSettingsAgain) {
  write_router_fixtures();
  write_file("/etc/config/kiv-exporter",
             "config exporter 'main'\n\toption port '9800'\n\toption methods 'getBoardJSON'\n");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {}, 9800);
  HttpAnswer a = scrape(9800);
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1);
  EXPECT_TRUE(std::isnan(sample_value(a.body, up("getDHCPLeases")))) << a.body;
  pid_t pid = listener_pid(9800);
  ASSERT_GT(pid, 0);

  write_file("/etc/config/kiv-exporter",
             "config exporter 'main'\n\toption port '9801'\n\toption methods 'getDHCPLeases'\n");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  bus.wait_output("kiv-exporter", "settings read again");
  ASSERT_TRUE(wait_listening("127.0.0.1", 9801)) << bus.logs();
  a = scrape(9801);
  EXPECT_EQ(sample_value(a.body, up("getDHCPLeases")), 1) << a.body;
  EXPECT_TRUE(std::isnan(sample_value(a.body, up("getBoardJSON")))) << a.body;
  EXPECT_EQ(scrape(9800).status, -1) << "the old port still answers";

  write_file("/etc/config/kiv-exporter", "config exporter 'main'\n\toption timeout 'soon'\n");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  bus.wait_output("kiv-exporter", "the old ones stay");
  a = scrape(9801);
  EXPECT_EQ(sample_value(a.body, up("getDHCPLeases")), 1) << a.body;
  remove_path("/etc/config/kiv-exporter");
}

// SIGTERM and SIGINT end the exporter with status 0, also while a scrape
// waits on a stopped bus.
TEST_F(ExporterStall, SigtermAndSigintEndItWithStatusZero) {
  Bus bus;
  bus.start_rpcd();
  for (int sig : {SIGTERM, SIGINT}) {
    StoppedBus stopped(bus.ubusd_pid());
    std::string sock = bus.socket(), exe = exporter_path();
    pid_t pid = fork();
    if (pid == 0) {
      execl(exe.c_str(), exe.c_str(), "-s", sock.c_str(), "-p", "9760",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_listening("127.0.0.1", 9760));
    auto waiting = std::async(std::launch::async, [] { return scrape(9760); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(pid, sig), 0);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << strsignal(sig) << ": " << ws;
    waiting.get();
  }
}

}  // namespace
}  // namespace kiv::test

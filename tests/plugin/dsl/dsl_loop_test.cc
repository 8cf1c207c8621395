// getDSLStatus beside the host's loop: while the script runs, rpcd answers
// every other call at once, calls that come meanwhile share the running
// script's answer, and a script that never ends is stopped at its deadline
// with nothing of it left.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

using steady = std::chrono::steady_clock;

constexpr const char *dsl_script_path = "/etc/init.d/dsl_control";
// The script writes its pid here first: from then on it runs.
constexpr const char *started_path = "/tmp/dsl.started";
// How much longer than an idle call a call may take while others wait.
constexpr double prompt_ms = 100;

double ms_since(steady::time_point t) {
  return std::chrono::duration<double, std::milli>(steady::now() - t).count();
}

template <typename Pred>
bool wait_for(Pred pred, int ms) {
  const auto end = steady::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (steady::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(line);
  return out;
}

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// One call on a thread of its own: its reply, and when it came.
struct Pending {
  Reply reply;
  steady::time_point done;
  std::atomic<bool> finished{false};
  std::thread thread;

  void start(Bus &bus, const std::string &object, const std::string &method) {
    thread = std::thread([this, &bus, object, method] {
      reply = bus.call(object, method, "{}", 15000);
      done = steady::now();
      finished = true;
    });
  }
  void join() {
    if (thread.joinable())
      thread.join();
  }
  ~Pending() { join(); }
};

struct Other {
  const char *object, *method;
};

// rpcd's own object and two of the plugin's methods that answer at once.
const Other others[] = {
    {"session", "list"},
    {"kiv-rpc", "getBoardJSON"},
    {"kiv-rpc", "getNetworkDevices"},
};

class DslLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    for (const char *p : {started_path, "/tmp/dsl.runs", "/tmp/dsl.pids", "/etc/ethers"})
      remove_path(p);
    write_file("/etc/board.json", R"({"model":{"id":"kiv,probe","name":"Probe"}})");
  }
  void script(const std::string &body) {
    write_file(
        dsl_script_path,
        "#!/bin/sh\necho $$ >>/tmp/dsl.runs\necho $$ >" + std::string(started_path) + "\n" + body,
        0755);
  }
  // The slowest of three calls while nothing else runs: what a call costs
  // here (the client's own start included) without waiting on anything.
  double idle_ms(const Other &o) {
    double worst = 0;
    for (int i = 0; i < 3; i++) {
      auto t = steady::now();
      Reply r = bus.call(o.object, o.method);
      EXPECT_EQ(r.status, 0) << o.object << " " << o.method;
      worst = std::max(worst, ms_since(t));
    }
    return worst;
  }
  // Each other call answers at once, and while the script still runs.
  void expect_prompt(const std::vector<double> &idle, const Pending &dsl) {
    for (size_t i = 0; i < std::size(others); i++) {
      const Other &o = others[i];
      auto t = steady::now();
      Reply r = bus.call(o.object, o.method, "{}", 10000);
      double took = ms_since(t);
      EXPECT_EQ(r.status, 0) << o.object << " " << o.method;
      EXPECT_LT(took, idle[i] + prompt_ms)
          << o.object << " " << o.method << ": idle " << idle[i] << " ms";
      EXPECT_FALSE(dsl.finished) << o.object << " " << o.method << " came after the script";
    }
  }
  Bus bus;
};

// While the script sleeps 3 s, rpcd's own object and the plugin's other
// methods answer as fast as when nothing runs.
TEST_F(DslLoop, OtherCallsAnswerWhileTheScriptSleeps) {
  bus.start_rpcd();
  script("sleep 3\necho dsl.snr=12\n");
  std::vector<double> idle;
  for (const Other &o : others)
    idle.push_back(idle_ms(o));
  Pending dsl;
  dsl.start(bus, "kiv-rpc", "getDSLStatus");
  ASSERT_TRUE(wait_for([] { return !lines_of(started_path).empty(); }, 5000));
  expect_prompt(idle, dsl);
  dsl.join();
  EXPECT_EQ(dsl.reply.status, 0);
  EXPECT_EQ(dsl.reply.typed, std::vector<std::string>{R"({"snr":i32:12})"});
}

// Three calls waiting at once, each on something else (a resolver that
// never answers, a wireless service that never answers, a slow script):
// each gets its own right answer, and a fourth call is not held by any.
TEST_F(DslLoop, ThreeWaitingCallsHoldNoFourth) {
  write_file("/etc/ethers", "02:00:00:00:34:01 10.34.0.1\n02:00:00:00:34:02 10.34.0.2\n");
  bus.start_rpcd();
  // Without a resolver on the bus the answer has the local names alone:
  // what a resolver that never answers must come to.
  Reply local = bus.call("kiv-rpc", "getHostHints");
  ASSERT_EQ(local.status, 0);
  ASSERT_NE(local.typed[0].find("10.34.0.2"), std::string::npos) << local.typed[0];

  const std::string dir = bus.dir();
  write_file(dir + "/silent.json",
             R"({"methods":{"lookup":{"never":true},"status":{"never":true}}})");
  bus.start_service("network.rrdns", dir + "/silent.json", dir + "/rrdns.jsonl");
  bus.start_service("network.wireless", dir + "/silent.json", dir + "/wireless.jsonl");
  script("sleep 2.5\necho 'dsl.line_state=\"UP\"'\n");
  const std::vector<double> idle = {idle_ms(others[1])};

  Pending hints, wireless, dsl;
  hints.start(bus, "kiv-rpc", "getHostHints");
  wireless.start(bus, "kiv-rpc", "getWirelessDevices");
  dsl.start(bus, "kiv-rpc", "getDSLStatus");
  // Each is waiting: the services were asked, the script runs.
  ASSERT_TRUE(wait_for(
      [&] {
        return !lines_of(dir + "/rrdns.jsonl").empty() &&
               !lines_of(dir + "/wireless.jsonl").empty() && !lines_of(started_path).empty();
      },
      5000));
  auto t = steady::now();
  Reply board = bus.call("kiv-rpc", "getBoardJSON", "{}", 10000);
  double took = ms_since(t);
  EXPECT_EQ(board.status, 0);
  EXPECT_LT(took, idle[0] + prompt_ms) << "idle " << idle[0] << " ms";
  EXPECT_FALSE(hints.finished || wireless.finished || dsl.finished)
      << "a waiting call ended before the fourth was answered";

  hints.join();
  wireless.join();
  dsl.join();
  EXPECT_EQ(hints.reply.status, 0);
  EXPECT_EQ(hints.reply.typed, local.typed);
  EXPECT_EQ(wireless.reply.status, 0);
  EXPECT_EQ(wireless.reply.typed, std::vector<std::string>{"{}"});
  EXPECT_EQ(dsl.reply.status, 0);
  EXPECT_EQ(dsl.reply.typed, std::vector<std::string>{R"({"line_state":"UP"})"});
}

// A call that comes while the script runs joins it: one script, and both
// callers get its answer. The next call after that runs the script again.
TEST_F(DslLoop, CallsDuringARunShareIt) {
  bus.start_rpcd();
  script("sleep 1.5\necho dsl.run=$$\n");
  Pending first, second;
  first.start(bus, "kiv-rpc", "getDSLStatus");
  ASSERT_TRUE(wait_for([] { return !lines_of(started_path).empty(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the spacing the case is about
  second.start(bus, "kiv-rpc", "getDSLStatus");
  first.join();
  second.join();
  const std::vector<std::string> runs = lines_of("/tmp/dsl.runs");
  ASSERT_EQ(runs.size(), 1u) << "one script for both calls";
  const std::string answer = "{\"run\":i32:" + runs[0] + "}";
  EXPECT_EQ(first.reply.status, 0);
  EXPECT_EQ(first.reply.typed, std::vector<std::string>{answer});
  EXPECT_EQ(second.reply.status, 0);
  EXPECT_EQ(second.reply.typed, std::vector<std::string>{answer});

  Reply again = bus.call("kiv-rpc", "getDSLStatus", "{}", 10000);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(lines_of("/tmp/dsl.runs").size(), 2u) << "a run that ended is not shared";
}

// A script whose output never ends is stopped at the 5 s deadline: both
// callers, the one that started it and the one that joined it, get 7 at
// that moment, and no process of the script is left.
TEST_F(DslLoop, NeverEndingScriptStopsAtTheDeadline) {
  bus.start_rpcd();
  script(
      "echo $$ >>/tmp/dsl.pids\n(setsid sleep 1000 & echo $! >>/tmp/dsl.pids)\n"
      "sleep 1000 & echo $! >>/tmp/dsl.pids\necho dsl.a=1\nwait\n");
  auto t = steady::now();
  Pending first, second;
  first.start(bus, "kiv-rpc", "getDSLStatus");
  ASSERT_TRUE(wait_for([] { return !lines_of(started_path).empty(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  second.start(bus, "kiv-rpc", "getDSLStatus");
  first.join();
  second.join();
  EXPECT_EQ(first.reply.status, 7);  // UBUS_STATUS_TIMEOUT
  EXPECT_EQ(second.reply.status, 7);
  EXPECT_TRUE(first.reply.typed.empty() && second.reply.typed.empty());
  EXPECT_GE(std::chrono::duration<double>(first.done - t).count(), 4.5);
  double apart = std::chrono::duration<double, std::milli>(second.done - first.done).count();
  EXPECT_LT(std::abs(apart), 1000) << "the joined call ends with the run";
  EXPECT_EQ(lines_of("/tmp/dsl.runs").size(), 1u);

  std::vector<std::string> pids = lines_of("/tmp/dsl.pids");
  ASSERT_EQ(pids.size(), 3u);
  const bool subreaper = !emulator_lacks(emulator_gap::child_subreaper);
  for (const std::string &p : pids) {
    pid_t pid = static_cast<pid_t>(std::stol(p));
    if (subreaper) {
      EXPECT_TRUE(wait_for([pid] { return !running(pid); }, 3000)) << "pid " << pid << " left";
    } else {
      kill(pid, SIGKILL);  // what a subreaper would have found
    }
  }
}

}  // namespace
}  // namespace kiv::test

// Deferred requests and upstream calls, driven by the test-only plugin
// "kiv-probe" against ubus-fixture objects. Each probe answer reports what
// the reply callback saw: how often it ran, with which type and message,
// and how long after the call was started.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

constexpr int not_found = 4;
constexpr int unknown_error = 9;

// The fixture's methods: every way a called object can answer.
constexpr std::string_view fixture_json = R"({"methods":{
  "one":     {"reply": {"a": "first"}},
  "two":     {"replies": [{"a": "first"}, {"b": "second"}]},
  "broken":  {"status": 4},
  "partial": {"reply": {"x": 1}, "status": 9},
  "silent":  {"never": true},
  "late":    {"reply": {"late": true}, "delay_ms": 3000},
  "slow":    {"reply": {"slow": true}, "delay_ms": 300}
}})";

class DeferredTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    fixture = bus.dir() + "/upstream.json";
    record = bus.dir() + "/upstream.jsonl";
    write_file(fixture, fixture_json);
    bus.start_service("kiv.upstream", fixture, record);
    bus.start_rpcd({}, KIV_PROBE_DIR);
    bus.wait_object("kiv-probe");
  }
  void TearDown() override {
    // Under LeakSanitizer: every record of the calls above is released.
    Reply r = bus.call("kiv-probe", "leaks");
    ASSERT_EQ(r.status, 0) << bus.logs();
    if (r.json.at(0) != R"({"checked":false})") {
      EXPECT_EQ(r.json.at(0), R"({"checked":true,"leaked":false})") << bus.logs();
    }
    EXPECT_TRUE(bus.rpcd_running()) << bus.logs();
  }

  // Starts an upstream call through the probe; the probe answers after
  // answer_ms with what the callback saw by then.
  Reply upstream(const std::string &object, const std::string &method, int answer_ms,
                 const std::string &args = "") {
    std::string json = R"({"object":")" + object + R"(","method":")" + method +
                       R"(","answer_ms":)" + std::to_string(answer_ms);
    if (!args.empty())
      json += R"(,"args":)" + args;
    return bus.call("kiv-probe", "upstream", json + "}", answer_ms + 10000);
  }

  Bus bus;
  std::string fixture, record;
};

// A probe report without the timing, which the tests check apart.
std::string without_elapsed(std::string j) {
  size_t at = j.find(R"(,"elapsed_ms":)");
  if (at != std::string::npos)
    j.erase(at, j.find(',', at + 1) - at);
  return j;
}

std::string seen(const Reply &r) {
  if (r.status != 0 || r.json.size() != 1)
    return "status " + std::to_string(r.status) + ", " + std::to_string(r.json.size()) + " replies";
  return without_elapsed(r.json[0]);
}

int elapsed_ms(const Reply &r) {
  if (r.json.empty())
    return -1;
  size_t at = r.json[0].find(R"("elapsed_ms":)");
  return at == std::string::npos ? -1 : atoi(r.json[0].c_str() + at + 13);
}

TEST_F(DeferredTest, AbsentObjectFailsAtOnceAndNeverCallsBack) {
  // Well past the 2000 ms limit: a timer left armed would have fired.
  Reply r = upstream("kiv.nobody", "status", 2600);
  EXPECT_EQ(seen(r), R"({"id":0,"started":false,"calls":0})");
}

TEST_F(DeferredTest, CallbackRunsOnceWithFirstDataOrMinusOne) {
  struct {
    const char *method, *seen;
  } cases[] = {
      {"one",
       R"({"id":0,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"a":"first"}})"},
      {"two",
       R"({"id":0,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"a":"first"}})"},
      {"partial",
       R"({"id":0,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"x":1}})"},
      {"broken",
       R"({"id":0,"started":true,"calls":1,"type":-1,"priv_ok":true,"during_invoke":false})"},
      {"no_such_method",
       R"({"id":0,"started":true,"calls":1,"type":-1,"priv_ok":true,"during_invoke":false})"},
  };
  for (const auto &c : cases) {
    Reply r = upstream("kiv.upstream", c.method, 1000);
    EXPECT_EQ(seen(r), c.seen) << c.method << "\n" << bus.logs();
  }
}

TEST_F(DeferredTest, SilentObjectTimesOutOnceAt2000ms) {
  const std::string minus_one =
      R"({"id":0,"started":true,"calls":1,"type":-1,"priv_ok":true,"during_invoke":false})";
  // "late" answers at 3000 ms: after the limit, so it must never arrive.
  for (const char *method : {"silent", "late"}) {
    Reply r = upstream("kiv.upstream", method, 4000);
    EXPECT_EQ(seen(r), minus_one) << method;
    // Not before the limit; the upper bound only allows for a loaded host.
    EXPECT_GE(elapsed_ms(r), 1990) << method;
    EXPECT_LE(elapsed_ms(r), 2900) << method;
  }
}

TEST_F(DeferredTest, DataWithoutEndIsPassedOnceThenTheCallIsAborted) {
  const std::string data_once =
      R"({"id":0,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"held":"yes"}})";
  // The end comes after the limit, or never: the call is aborted at
  // 2000 ms without a second callback, and the late end is dropped.
  for (const char *args : {R"({"complete_ms":3000})", "{}"}) {
    Reply r = upstream("kiv-probe", "hold", 4000, args);
    EXPECT_EQ(seen(r), data_once) << args;
  }
}

std::vector<std::string> recorded_args(const std::string &record) {
  std::vector<std::string> lines;
  std::string text = sh_out("cat " + record);
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

TEST_F(DeferredTest, ArgumentsReachTheCalleeAnEmptyTableWithoutBuffer) {
  upstream("kiv.upstream", "one", 300);
  upstream("kiv.upstream", "one", 300, R"({"addrs":["192.168.1.2"],"limit":1})");
  EXPECT_EQ(
      recorded_args(record),
      (std::vector<std::string>{R"({"method":"one","args":{}})",
                                R"({"method":"one","args":{"addrs":["192.168.1.2"],"limit":1}})"}));
}

TEST_F(DeferredTest, FinishSendsDataOnlyWithStatusZero) {
  struct {
    const char *args;
    int status;
    std::vector<std::string> json;
  } cases[] = {
      {R"({"status":0})", 0, {"{}"}},
      {R"({"status":0,"fields":true})", 0, {R"({"kept":"back","n":1})"}},
      {R"({"status":4,"fields":true})", not_found, {}},
      {R"({"status":9})", unknown_error, {}},
  };
  for (const auto &c : cases) {
    Reply r = bus.call("kiv-probe", "finish", c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.json, c.json) << c.args;
  }
}

TEST_F(DeferredTest, FiftyOutstandingRequestsEachAnsweredOnceWithItsOwnData) {
  constexpr int n = 50;
  // All at once: the callee holds each for 300 ms, so every deferred
  // request and upstream call is outstanding together.
  std::string script;
  for (int i = 0; i < n; i++) {
    script += shell_quote(paths::ubus()) + " -s " + bus.socket() +
              " -t 15 call kiv-probe upstream '" + R"({"id":)" + std::to_string(i) +
              R"(,"object":"kiv.upstream","method":"slow","answer_ms":2500,"args":{"i":)" +
              std::to_string(i) + "}}' > " + bus.dir() + "/out." + std::to_string(i) + " 2>&1 &\n";
  }
  script += "wait\n";
  ASSERT_EQ(sh(script), 0);
  for (int i = 0; i < n; i++) {
    std::string out = sh_out("tr -d ' \\n\\t' < " + bus.dir() + "/out." + std::to_string(i));
    EXPECT_EQ(
        without_elapsed(out),
        R"({"id":)" + std::to_string(i) +
            R"(,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"slow":true}})")
        << i;
  }
  std::vector<std::string> calls = recorded_args(record);
  EXPECT_EQ(calls.size(), size_t(n));
  for (int i = 0; i < n; i++) {
    std::string line = R"({"method":"slow","args":{"i":)" + std::to_string(i) + "}}";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), line), 1) << line;
  }
}

// Answers around the bus's message limit, synchronous and deferred: the
// largest that fits arrives whole; one word more, or one the buffer cannot
// even hold, fails the call alone, and the host stays on the bus.
TEST_F(DeferredTest, AnswersBeyondTheBusLimitFailTheCallNotTheHost) {
  Reply largest = bus.call("kiv-probe", "largest");
  ASSERT_EQ(largest.status, 0) << bus.logs();
  const uint32_t fits = static_cast<uint32_t>(std::stoul(largest.json.at(0).substr(8)));
  ASSERT_GT(fits, KIV_BUS_MAX_MSGLEN - 1024u);
  ASSERT_LE(fits, static_cast<uint32_t>(KIV_BUS_MAX_MSGLEN));
  struct Case {
    uint32_t size;
    int status;
  } cases[] = {
      {fits - 4, 0},
      {fits, 0},
      {fits + 4, unknown_error},
      {KIV_BUS_MAX_MSGLEN + 4u, unknown_error},  // past what a reply buffer grows to
      {1024, 0},                                 // and the buffers serve again
  };
  for (const char *deferred : {"false", "true"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string("deferred ") + deferred + ", size " + std::to_string(c.size));
      Reply r =
          bus.call("kiv-probe", "sized",
                   R"({"size":)" + std::to_string(c.size) + R"(,"deferred":)" + deferred + "}");
      ASSERT_EQ(r.status, c.status) << bus.logs();
      if (c.status != 0) {
        EXPECT_TRUE(r.json.empty());
        continue;
      }
      ASSERT_EQ(r.json.size(), 1u);
      // {"s":"xx...x"}: the whole text, nothing cut short
      EXPECT_EQ(r.json[0].size(), c.size - 13 + 8);
      EXPECT_EQ(r.json[0].find_first_not_of('x', 6), r.json[0].size() - 2);
      ASSERT_TRUE(bus.rpcd_running()) << bus.logs();
    }
  }
  // Still on the bus: its upstream calls work too.
  EXPECT_EQ(
      seen(upstream("kiv.upstream", "one", 500)),
      R"({"id":0,"started":true,"calls":1,"type":2,"priv_ok":true,"during_invoke":false,"msg":{"a":"first"}})");
}

}  // namespace
}  // namespace kiv::test

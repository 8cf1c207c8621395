// ubus-fixture and the harness's bus client together: every kind of
// answer a fixture can give, as a test sees it through Bus::call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace kiv::test;
using Strings = std::vector<std::string>;

namespace {

// A file that cannot be opened reads as empty, which the wait for the record file below relies on.
// NUL bytes are kept, as the environ file of a process needs.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own bus and object. bus_ must stay declared before fixture_ and record_,
// since both initialisers call bus_.dir().
class Service : public ::testing::Test {
 protected:
  void SetUp() override { require_sandbox(); }

  // Starts "fx" answering from text; calls go to fixture_ and record_.
  void start(const std::string &text) {
    // The file has to exist first: ubus-fixture registers its methods from it once, at the start.
    write_file(fixture_, text);
    bus_.start_service("fx", fixture_, record_);
  }

  Bus bus_;
  std::string fixture_ = bus_.dir() + "/fx.json", record_ = bus_.dir() + "/fx.jsonl";
};

TEST_F(Service, AnswersAsTheFixtureSays) {
  start(R"({"methods": {
    "one":     {"reply": {"radio0": {"up": true, "n": 3, "big": 5000000000, "f": 1.5, "s": "x",
                                     "list": [1, "a", null]}}},
    "several": {"replies": [{"a": "b"}, {"c": "d"}, {}]},
    "broken":  {"status": 4},
    "partial": {"status": 9, "reply": {"half": true}},
    "empty":   {}
  }})");
  // A number that fits 32 bits arrives as i32, while 5000000000 does not and arrives as i64.
  // "partial" shows that data sent along with a failing status still reaches the caller, and
  // "absent" that an unlisted method gives 3.
  struct Case {
    const char *method;
    int status;
    Strings typed;
  } cases[] = {
      {"one",
       0,
       {R"({"radio0":{"up":b:1,"n":i32:3,"big":i64:5000000000,"f":d:1.5,"s":"x","list":[i32:1,"a",null]}})"}},
      {"several", 0, {R"({"a":"b"})", R"({"c":"d"})", "{}"}},
      {"broken", 4, {}},
      {"partial", 9, {R"({"half":b:1})"}},
      {"empty", 0, {}},
      {"absent", 3, {}},
  };
  for (const auto &c : cases) {
    Reply r = bus_.call("fx", c.method);
    EXPECT_EQ(r.status, c.status) << c.method;
    EXPECT_EQ(r.typed, c.typed) << c.method;
    EXPECT_EQ(r.json.size(), r.typed.size()) << c.method;
  }
  EXPECT_EQ(
      bus_.call("fx", "one").json,
      Strings{
          R"({"radio0":{"up":true,"n":3,"big":5000000000,"f":1.5,"s":"x","list":[1,"a",null]}})"});
  // An object that is not on the bus gives status 4, the same number that "broken" sends itself.
  EXPECT_EQ(bus_.call("nobody", "one").status, 4);
}

TEST_F(Service, RawRepliesCarryWhatJsonCannot) {
  // Two roots of 16 bytes: "v" as int16 7; "w" as an int32 of two bytes.
  start(R"({"methods": {"raw": {"raw_hex": [
    "00000010 8600000a 00017600 00070000",
    "00000010 8500000a 00017700 00070000"
  ]}}})");
  Reply r = bus_.call("fx", "raw");
  EXPECT_EQ(r.status, 0);
  // Both values have 2 bytes: length 10 less 4 of header and 4 of name. That suits an int16 but is
  // too short for an int32.
  EXPECT_EQ(r.typed, (Strings{R"({"v":i16:7})", R"({"w":<malformed>})"}));
}

TEST_F(Service, RereadsTheFixtureAtEveryCall) {
  start(R"({"methods": {"m": {"reply": {"v": 1}}, "gone": {}}})");
  EXPECT_EQ(bus_.call("fx", "m").typed, Strings{R"({"v":i32:1})"});
  write_file(fixture_, R"({"methods": {"m": {"reply": {"v": 2}}, "late": {}}})");
  EXPECT_EQ(bus_.call("fx", "m").typed, Strings{R"({"v":i32:2})"});
  // Methods are registered once: a removed one is not found, an added one
  // not callable.
  EXPECT_EQ(bus_.call("fx", "gone").status, 3);
  EXPECT_EQ(bus_.call("fx", "late").status, 3);
  // The object stays on the bus when its file stops being JSON; the call fails with 9 and the
  // reason goes to the service's output.
  write_file(fixture_, "not json");
  EXPECT_EQ(bus_.call("fx", "m").status, 9);
  EXPECT_NE(bus_.output_of("ubus-fixture-fx").find("cannot read"), std::string::npos);
}

TEST_F(Service, RecordsTheArgumentsOfEachCall) {
  start(R"({"methods": {"lookup": {}, "status": {}}})");
  bus_.call("fx", "lookup", R"({"addrs": ["10.0.0.1", "::1"], "timeout": 1000, "flag": true})");
  bus_.call("fx", "status");
  bus_.call("fx", "lookup", R"({"nested": {"k": "v\"q"}})");
  // Compared as a whole, so order, line ends and escaping count too: one line per call, with {}
  // for the call made without arguments.
  EXPECT_EQ(read_file(record_),
            R"({"method":"lookup","args":{"addrs":["10.0.0.1","::1"],"timeout":1000,"flag":true}})"
            "\n"
            R"({"method":"status","args":{}})"
            "\n"
            R"({"method":"lookup","args":{"nested":{"k":"v\"q"}}})"
            "\n");
}

TEST_F(Service, DelayedAnswersLetOtherCallsThrough) {
  start(R"({"methods": {"slow": {"replies": [{"a": 1}, {"b": 2}], "status": 5, "delay_ms": 1500},
                       "fast": {"reply": {"ok": true}}}})");
  std::atomic<bool> slow_done{false};
  Reply slow;
  std::thread t([&] {
    slow = bus_.call("fx", "slow");
    slow_done = true;
  });
  // The slow call is held once it is recorded; then the fast one must get
  // through while it waits.
  long polls = 0;
  // Gives up after 1000 rounds of 5 ms, about 5 s, so a call that is never recorded cannot hang
  // the test here.
  while (read_file(record_).find("slow") == std::string::npos && polls++ < 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Reply fast = bus_.call("fx", "fast");
  // Read before join(), after which the flag is true in any case. slow itself is not read until
  // the thread has ended.
  bool overtook = !slow_done;
  t.join();
  EXPECT_TRUE(overtook);
  EXPECT_EQ(fast.typed, Strings{R"({"ok":b:1})"});
  EXPECT_EQ(slow.status, 5);
  EXPECT_EQ(slow.typed, (Strings{R"({"a":i32:1})", R"({"b":i32:2})"}));
}

TEST_F(Service, NeverAnsweredCallsEndAtTheCallersTimeout) {
  start(R"({"methods": {"silent": {"never": true, "reply": {"x": 1}}, "fast": {}}})");
  // Two abandoned calls in a row, each given 300 ms, and the configured reply does not arrive; the
  // fast call afterwards shows that they do not block the service.
  for (int i = 0; i < 2; i++) {
    Reply r = bus_.call("fx", "silent", "{}", 300);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(r.typed.empty());
  }
  EXPECT_EQ(bus_.call("fx", "fast").status, 0);
}

// The service starts with these entries and refuses them at the call. In order: an unknown key, an
// odd number of hex digits, a header claiming 16 bytes where 8 are given, a reply that is no
// table, and a negative delay.
TEST_F(Service, RejectsFixtureEntriesItCannotUse) {
  start(R"({"methods": {
    "typo":   {"replys": [{}]},
    "hexodd": {"raw_hex": ["000"]},
    "hexlong":{"raw_hex": ["00000010 00000000"]},
    "notab":  {"replies": [1]},
    "neg":    {"delay_ms": -1}
  }})");
  for (const char *m : {"typo", "hexodd", "hexlong", "notab", "neg"}) {
    Reply r = bus_.call("fx", m);
    EXPECT_EQ(r.status, 9) << m;
    EXPECT_TRUE(r.typed.empty()) << m;
  }
}

TEST(Harness, StartsRpcdWithThePluginAndTheGivenEnvironment) {
  require_sandbox();
  if (paths::plugin().empty())
    GTEST_SKIP() << "no kiv-rpc.so in this build";
  Bus bus;
  bus.start_rpcd({"KIV_HARNESS_PROBE=1", "HOME=/nowhere"});  // returns once kiv-rpc is listed
  std::string env = "\n" + read_file("/proc/" + std::to_string(bus.rpcd_pid()) + "/environ");
  // With each entry between newlines, a search matches whole entries rather than parts of a longer
  // name or value.
  std::replace(env.begin(), env.end(), '\0', '\n');
  EXPECT_NE(env.find("\nKIV_HARNESS_PROBE=1\n"), std::string::npos) << env;
  size_t home = env.find("\nHOME=");
  // 15 characters: a newline, HOME=, the 8 of /nowhere, and a newline.
  EXPECT_EQ(env.substr(home, 15), "\nHOME=/nowhere\n") << env;
  EXPECT_EQ(env.find("\nHOME=", home + 1), std::string::npos) << "HOME twice:\n" << env;
  // Not passed to start_rpcd, so it must come from the test's own environment.
  EXPECT_NE(env.find("\nKIV_SANDBOX=1\n"), std::string::npos) << env;
  if (platform_run())  // the plugin as installed in the platform's folder
    EXPECT_TRUE(std::filesystem::exists(paths::plugin_dir() + "/kiv-rpc.so"));
  else
    EXPECT_EQ(std::filesystem::read_symlink(bus.dir() + "/plugins.2/kiv-rpc.so"), paths::plugin());
}

TEST(Harness, FilesAndShell) {
  require_sandbox();
  write_file("/tmp/kiv-h/a/b/c.txt", "x\n", 0600);
  struct stat st;
  ASSERT_EQ(stat("/tmp/kiv-h/a/b/c.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  write_file("/tmp/kiv-h/a/b/c.txt", "yz", 0755);  // replaces, mode too
  ASSERT_EQ(stat("/tmp/kiv-h/a/b/c.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(sh_out("cat /tmp/kiv-h/a/b/c.txt"), "yz");
  EXPECT_EQ(sh("exit 3"), 3);
  // The shell kills itself, so sh() reports 128 + 9 = 137.
  EXPECT_EQ(sh("kill -9 $$"), 128 + 9);
  remove_path("/tmp/kiv-h");
  // The second removal finds nothing and must pass quietly.
  remove_path("/tmp/kiv-h");
  EXPECT_NE(stat("/tmp/kiv-h", &st), 0);
}

}  // namespace

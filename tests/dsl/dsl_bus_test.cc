// getDSLStatus over the bus: the real plugin runs the control script at its
// real path in the sandbox.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "dsl_cases.h"

namespace kiv::test {
namespace {

constexpr const char *kScript = "/etc/init.d/dsl_control";

class DslBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override { bus.start_rpcd(); }
  Bus bus;
};

TEST_F(DslBusTest, ScriptOutputsGiveTheirFields) {
  // The script prints its case only when called with "kivstat".
  write_file(kScript, "#!/bin/sh\n[ \"$1\" = kivstat ] || exit 1\ncat /tmp/dsl.out\n", 0755);
  for (const auto &c : dsl_cases()) {
    write_file("/tmp/dsl.out", c.output);
    Reply r = bus.call("kiv-rpc", "getDSLStatus");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.typed, std::vector<std::string>{c.typed}) << c.name;
  }
}

TEST_F(DslBusTest, ScriptThatPrintsNothingGivesEmptyTable) {
  struct {
    const char *name;
    const char *script;  // nullptr: no script at all
    mode_t mode;
  } cases[] = {
      {"no script", nullptr, 0},
      {"not executable", "#!/bin/sh\necho dsl.a=1\n", 0644},
      {"stderr only", "#!/bin/sh\necho dsl.a=1 >&2\necho 'dsl.b=\"x\"' >&2\nexit 3\n", 0755},
      {"fails after nothing", "#!/bin/sh\nexit 1\n", 0755},
  };
  for (const auto &c : cases) {
    remove_path(kScript);
    if (c.script)
      write_file(kScript, c.script, c.mode);
    Reply r = bus.call("kiv-rpc", "getDSLStatus");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.typed, std::vector<std::string>{"{}"}) << c.name;
  }
}

TEST_F(DslBusTest, ExitStatusAndArgumentsDoNotMatter) {
  write_file(kScript, "#!/bin/sh\necho dsl.snr=7\necho dsl.err=1 >&2\nexit 5\n", 0755);
  for (const char *args : {"{}", R"({"x":"y"})"}) {
    Reply r = bus.call("kiv-rpc", "getDSLStatus", args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.typed, std::vector<std::string>{R"({"snr":i32:7})"}) << args;
  }
}

}  // namespace
}  // namespace kiv::test

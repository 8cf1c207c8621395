// getDSLStatus over the bus: the real plugin runs the control script at its
// real path in the sandbox.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dsl_cases.h"
#include "harness.h"

namespace kiv::test {
namespace {

constexpr const char *dsl_script_path = "/etc/init.d/dsl_control";

class DslBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override { bus.start_rpcd(); }
  Bus bus;
};

TEST_F(DslBusTest, ScriptOutputsGiveTheirFields) {
  // The script prints its case only when called with "kivstat".
  write_file(dsl_script_path, "#!/bin/sh\n[ \"$1\" = kivstat ] || exit 1\ncat /tmp/dsl.out\n",
             0755);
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
    const char *script;
  } cases[] = {
      {"stderr only", "#!/bin/sh\necho dsl.a=1 >&2\necho 'dsl.b=\"x\"' >&2\nexit 3\n"},
      {"fails after nothing", "#!/bin/sh\nexit 1\n"},
  };
  for (const auto &c : cases) {
    write_file(dsl_script_path, c.script, 0755);
    Reply r = bus.call("kiv-rpc", "getDSLStatus");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.typed, std::vector<std::string>{"{}"}) << c.name;
  }
}

// Running the script through the shell must not turn "cannot start" into
// an empty success.
TEST_F(DslBusTest, ScriptThatCannotStartIsNotFound) {
  struct {
    const char *name;
    const char *script;  // nullptr: no script at all
    mode_t mode;
  } cases[] = {
      {"no script", nullptr, 0},
      {"not executable", "#!/bin/sh\necho dsl.a=1\n", 0644},
      {"interpreter missing", "#!/nonexistent/sh\necho dsl.a=1\n", 0755},
      {"a directory", "", 0},
  };
  for (const auto &c : cases) {
    remove_path(dsl_script_path);
    if (c.script && *c.script) {
      write_file(dsl_script_path, c.script, c.mode);
    } else if (c.script) {
      ASSERT_EQ(sh(std::string("mkdir -p ") + dsl_script_path), 0);
    }
    Reply r = bus.call("kiv-rpc", "getDSLStatus");
    EXPECT_EQ(r.status, 4) << c.name;  // UBUS_STATUS_NOT_FOUND
    EXPECT_TRUE(r.typed.empty()) << c.name;
  }
  remove_path(dsl_script_path);
}

std::string proc_field(pid_t pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0)
      return line.substr(key.size() + 1);
  return "";
}

// Children of pid that are zombies.
int zombies_of(pid_t pid) {
  int n = 0;
  DIR *d = opendir("/proc");
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    pid_t p = atoi(e->d_name);
    if (p <= 0)
      continue;
    std::string state = proc_field(p, "State"), ppid = proc_field(p, "PPid");
    if (atoi(ppid.c_str()) == pid && state.find('Z') != std::string::npos)
      n++;
  }
  if (d)
    closedir(d);
  return n;
}

// A pid that the script wrote, gone within 3 s (killed, not left running).
bool gone(const std::string &pidfile) {
  std::ifstream in(pidfile);
  pid_t pid = 0;
  in >> pid;
  if (pid <= 0)
    return false;
  for (int i = 0; i < 300; i++) {
    std::string state = proc_field(pid, "State");
    if (state.empty() || state.find('Z') != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Scripts that would hold the host: each answers within its limit, leaves
// no process and no zombie behind, and the host's SIGCHLD handling is as
// it was; a second call answers right after.
TEST_F(DslBusTest, StuckScriptsDoNotHoldTheHost) {
  const std::string pidfile = "/tmp/dsl.pid";
  struct {
    const char *name;
    const char *script;
    int status;
    const char *typed;          // nullptr: no data
    int timeout_ms;             // of the call: the plugin must answer before
    bool leaves_group = false;  // only a subreaper finds its process
  } cases[] = {
      {"sleeps without output", "#!/bin/sh\nsleep 30 & echo $! >/tmp/dsl.pid; wait\n", 7, nullptr,
       9000},
      {"prints, then sleeps", "#!/bin/sh\necho dsl.a=1\nsleep 30 & echo $! >/tmp/dsl.pid; wait\n",
       7, nullptr, 9000},
      {"closes its output and lingers",
       "#!/bin/sh\nsleep 30 >/dev/null & echo $! >/tmp/dsl.pid\necho dsl.a=1\nexec >&-\nwait\n", 0,
       R"({"a":i32:1})", 4000},
      {"output without end", "#!/bin/sh\necho $$ >/tmp/dsl.pid\nexec yes dsl.a=1\n", 9, nullptr,
       9000},
      // A process that leaves the script's process group is killed too.
      {"leaves the group, holding the output",
       "#!/bin/sh\nsetsid sleep 1000 & echo $! >/tmp/dsl.pid\necho dsl.a=1\n", 7, nullptr, 9000,
       true},
      // The script waits until its child has left the group for sure.
      {"leaves the group, output closed",
       "#!/bin/sh\nsetsid sh -c 'echo $$ >/tmp/dsl.pid.new; mv /tmp/dsl.pid.new /tmp/dsl.pid; "
       "exec sleep 1000' >/dev/null 2>&1 &\n"
       "while [ ! -s /tmp/dsl.pid ]; do sleep 0.05; done\necho dsl.a=1\n",
       0, R"({"a":i32:1})", 4000, true},
      {"a daemon's double fork",
       "#!/bin/sh\n(setsid sh -c 'sleep 1000 & echo $! >/tmp/dsl.pid.new; "
       "mv /tmp/dsl.pid.new /tmp/dsl.pid' >/dev/null 2>&1 &)\n"
       "while [ ! -s /tmp/dsl.pid ]; do sleep 0.05; done\necho dsl.a=1\n",
       0, R"({"a":i32:1})", 4000, true},
  };
  const pid_t rpcd = bus.rpcd_pid();
  const std::string sigcgt = proc_field(rpcd, "SigCgt"), sigign = proc_field(rpcd, "SigIgn");
  for (const auto &c : cases) {
    remove_path(pidfile);
    write_file(dsl_script_path, c.script, 0755);
    Reply r = bus.call("kiv-rpc", "getDSLStatus", "{}", c.timeout_ms);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.typed) {
      EXPECT_EQ(r.typed, std::vector<std::string>{c.typed}) << c.name;
    } else {
      EXPECT_TRUE(r.typed.empty()) << c.name;
    }
    if (c.leaves_group && emulator_lacks(emulator_gap::child_subreaper)) {
      sh("kill -9 $(cat " + pidfile + ") 2>/dev/null");  // what a subreaper would have found
    } else {
      EXPECT_TRUE(gone(pidfile)) << c.name << ": the script's process is still running";
    }
    EXPECT_EQ(zombies_of(rpcd), 0) << c.name;
    EXPECT_EQ(proc_field(rpcd, "SigCgt"), sigcgt) << c.name;
    EXPECT_EQ(proc_field(rpcd, "SigIgn"), sigign) << c.name;

    Reply board = bus.call("kiv-rpc", "getBoardJSON", "{}", 2000);
    EXPECT_NE(board.status, -1) << c.name << ": the host did not answer the next call";
  }
}

// The script's error output reaches the host's log up to a few KiB; the
// rest is dropped, and a script that writes much of it still answers.
TEST_F(DslBusTest, ErrorOutputIsBounded) {
  struct {
    const char *name;
    const char *script;
  } cases[] = {
      {"10 MB before the output",
       "#!/bin/sh\necho first-error-line >&2\nhead -c 10000000 /dev/zero | tr '\\0' e >&2\n"
       "echo dsl.a=1\n"},
      {"10 MB beside the output",
       "#!/bin/sh\necho first-error-line >&2\n(head -c 10000000 /dev/zero | tr '\\0' e >&2 &)\n"
       "echo dsl.a=1\nwait\n"},
  };
  for (const auto &c : cases) {
    write_file(dsl_script_path, c.script, 0755);
    const size_t before = bus.output_of("rpcd").size();
    Reply r = bus.call("kiv-rpc", "getDSLStatus", "{}", 9000);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.typed, std::vector<std::string>{R"({"a":i32:1})"}) << c.name;
    const std::string log = bus.output_of("rpcd").substr(before);
    EXPECT_NE(log.find("first-error-line"), std::string::npos) << c.name;
    EXPECT_LE(log.size(), 8192u) << c.name;
  }
}

// Output up to what one bus message holds is answered whole; beyond it the
// call fails rather than answer a table cut short.
TEST_F(DslBusTest, OutputBeyondTheBusLimitFails) {
  // "dsl.k=1": a field of 12 bytes. 80,000 fit in 1 MiB, 90,000 do not.
  write_file(dsl_script_path, "#!/bin/sh\nyes dsl.k=1 | head -n \"$(cat /tmp/dsl.lines)\"\n", 0755);
  write_file("/tmp/dsl.lines", std::to_string(80000));
  Reply fits = bus.call("kiv-rpc", "getDSLStatus");
  EXPECT_EQ(fits.status, 0);
  ASSERT_EQ(fits.json.size(), 1u);
  size_t fields = 0;
  for (size_t at = 0; (at = fits.json[0].find("\"k\":1", at)) != std::string::npos; at++)
    fields++;
  EXPECT_EQ(fields, 80000u);

  write_file("/tmp/dsl.lines", std::to_string(90000));
  Reply over = bus.call("kiv-rpc", "getDSLStatus");
  EXPECT_EQ(over.status, 9);  // UBUS_STATUS_UNKNOWN_ERROR
  EXPECT_TRUE(over.typed.empty());
}

TEST_F(DslBusTest, ExitStatusAndArgumentsDoNotMatter) {
  write_file(dsl_script_path, "#!/bin/sh\necho dsl.snr=7\necho dsl.err=1 >&2\nexit 5\n", 0755);
  for (const char *args : {"{}", R"({"x":"y"})"}) {
    Reply r = bus.call("kiv-rpc", "getDSLStatus", args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.typed, std::vector<std::string>{R"({"snr":i32:7})"}) << args;
  }
}

}  // namespace
}  // namespace kiv::test

// The object "kiv-rpc" on the bus and init, over the bus in the sandbox:
// the method table, a host without an operations table, the shared reply
// buffer across calls.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

extern "C" {
#include <libubus.h>
}

// Acts as a bus client of the plugin, comparing its published signature and its whole answers with
// exact expected text. Fixture tests each get their own bus with rpcd started on it, and write the
// files behind an answer before making the call. One test stays outside the fixture: it spawns a
// small host program on a bus where it has not started rpcd, and waits for that program's ready
// line before calling.
extern char **environ;

namespace kiv::test {
namespace {

// The typed signature of every object listed under path.
std::string signature_of(const std::string &socket, const std::string &path) {
  struct ubus_context *ctx = ubus_connect(socket.c_str());
  if (!ctx)
    return "<no bus>";
  std::string out;
  // The callback runs inside this call, once per matching object, so the pointer to the local
  // string stays valid. Two matches would be joined without a separator, and no match leaves the
  // text empty.
  ubus_lookup(
      ctx, path.c_str(),
      [](struct ubus_context *, struct ubus_object_data *obj, void *priv) {
        auto *text = static_cast<std::string *>(priv);
        *text += obj->signature ? typed_json(obj->signature) : "<none>";
      },
      &out);
  ubus_free(ctx);
  return out;
}

// A DSL script that prints the lines of /tmp/dsl.out for "kivstat".
void write_dsl_script(std::string_view output) {
  write_file("/tmp/dsl.out", output);
  // The script reads the file on every run, so a test changes the next answer by rewriting
  // /tmp/dsl.out alone. Any other argument prints nothing and still exits 0.
  write_file("/etc/init.d/dsl_control",
             "#!/bin/sh\n[ \"$1\" = kivstat ] && cat /tmp/dsl.out\nexit 0\n", 0755);
}

class ObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    remove_path("/etc/board.json");
    bus.start_rpcd();
  }
  Bus bus;
};

TEST_F(ObjectTest, ObjectListsSevenMethodsOnlyLeasesTakeFamily) {
  EXPECT_EQ(signature_of(bus.socket(), "kiv-rpc"),
            R"({"getNetworkDevices":{},"getWirelessDevices":{},"getHostHints":{},)"
            R"("getDUIDHints":{},"getBoardJSON":{},"getDSLStatus":{},)"
            R"("getDHCPLeases":{"family":i32:5}})")
      << bus.logs();
  // The command shows the same, in the table's order. The platform's ubus
  // takes -v before the command: musl's getopt, as a router has it, stops
  // at the first word that is no option. The stand-in takes it after.
  const std::string list = platform_run() ? " -v list kiv-rpc" : " list -v kiv-rpc";
  std::string listing = sh_out(shell_quote(paths::ubus()) + " -s " + bus.socket() + list);
  EXPECT_NE(listing.find("'kiv-rpc' @"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\t\"getNetworkDevices\":{}\n\t\"getWirelessDevices\":{}\n"
                         "\t\"getHostHints\":{}\n\t\"getDUIDHints\":{}\n\t\"getBoardJSON\":{}\n"
                         "\t\"getDSLStatus\":{}\n\t\"getDHCPLeases\":{\"family\":\"Integer\"}\n"),
            std::string::npos)
      << listing;
}

// Not a fixture test, since SetUp would start rpcd and the answer could then come from there.
TEST(ObjectInit, RegistersWithoutOperationsTable) {
  require_sandbox();
  Bus bus;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string host = KIV_NULL_OPS_HOST, so = paths::plugin();
  // A plugin's own libraries come from the loader's path, as on a router.
  if (platform_run())
    setenv("LD_LIBRARY_PATH", (paths::platform_prefix() + "/lib").c_str(), 1);
  char *argv[] = {host.data(), const_cast<char *>(bus.socket().c_str()), so.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, a host that exits early gives the read below an end of
  // file instead of blocking it forever.
  close(out[1]);
  // Five bytes are read into six zeroed ones, so the text stays terminated; the newline is left in
  // the pipe.
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, 5), 5) << "the host did not come up";
  close(out[0]);
  EXPECT_STREQ(ready, "ready");

  write_file("/etc/board.json", R"({"model":{"id":"x"}})");
  Reply r = bus.call("kiv-rpc", "getBoardJSON");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.json, std::vector<std::string>{R"({"model":{"id":"x"}})"});
  kill(pid, SIGTERM);
  int ws = 0;
  // Reaps the host before bus is destroyed at the end of the scope.
  waitpid(pid, &ws, 0);
}

TEST_F(ObjectTest, ArgumentsChangeNothing) {
  write_file("/etc/board.json", R"({"model":{"id":"x"}})");
  for (const char *args :
       {"{}", R"({"path":"/etc/passwd"})", R"({"family":4,"x":[1,2],"y":{"z":true}})"}) {
    Reply r = bus.call("kiv-rpc", "getBoardJSON", args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.json, std::vector<std::string>{R"({"model":{"id":"x"}})"}) << args;
  }
}

TEST_F(ObjectTest, SynchronousCallsShareNothing) {
  write_file("/etc/board.json", R"({"model":{"id":"first"},"only_first":1})");
  write_dsl_script("dsl.snr=3\n");
  Reply first = bus.call("kiv-rpc", "getBoardJSON");
  ASSERT_EQ(first.status, 0);
  Reply dsl = bus.call("kiv-rpc", "getDSLStatus");
  EXPECT_EQ(dsl.typed, std::vector<std::string>{R"({"snr":i32:3})"});
  write_file("/etc/board.json", R"({"model":{"id":"second"}})");
  Reply second = bus.call("kiv-rpc", "getBoardJSON");
  // A buffer not reset between calls would still show "only_first" or "snr" here.
  EXPECT_EQ(second.json, std::vector<std::string>{R"({"model":{"id":"second"}})"});
  // Empty output after an answer with a field: a leftover "snr" would break the match with "{}".
  write_file("/tmp/dsl.out", "");
  Reply empty = bus.call("kiv-rpc", "getDSLStatus");
  EXPECT_EQ(empty.typed, std::vector<std::string>{"{}"});
}

}  // namespace
}  // namespace kiv::test

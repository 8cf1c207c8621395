// rpcd as a process on a private bus: which plugins it takes in, and how
// it keeps their objects on the bus when the bus daemon restarts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using namespace kiv::test;

namespace {

class Rpcd : public ::testing::Test {
 protected:
  void SetUp() override { require_sandbox(); }

  // A plugin folder of bus_ holding name -> file links (or text files).
  std::string plugin_dir(const std::vector<std::pair<std::string, std::string>> &links,
                         const std::vector<std::pair<std::string, std::string>> &texts = {}) {
    std::string dir = bus_.dir() + "/plugins-" + std::to_string(++dirs_);
    std::filesystem::create_directories(dir);
    for (const auto &[name, target] : links)
      std::filesystem::create_symlink(target, dir + "/" + name);
    for (const auto &[name, text] : texts)
      write_file(dir + "/" + name, text);
    return dir;
  }

  void expect_ping(const std::string &tag, int inits) {
    Reply r = bus_.call("rpcd-test." + tag, "ping");
    EXPECT_EQ(r.status, 0) << tag;
    EXPECT_EQ(r.typed, std::vector<std::string>{R"({"tag":")" + tag + R"(","inits":i32:)" +
                                                std::to_string(inits) + "}"})
        << tag;
  }

  Bus bus_;
  int dirs_ = 0;
};

TEST_F(Rpcd, LoadsGoodPluginsBesideBrokenFiles) {
  // Name order puts every broken file before the good plugins.
  std::string dir =
      plugin_dir({{"1-norecord.so", BROKEN_NORECORD},
                  {"2-initfails.so", BROKEN_INITFAILS},
                  {"3-unresolved.so", BROKEN_UNRESOLVED},
                  {"4-nullinit.so", BROKEN_NULLINIT},
                  {"a.so", PLUGIN_A},
                  {"b.so", PLUGIN_B},
                  {"b.so.disabled", PLUGIN_A}},
                 {{"0-garbage.so", "not a shared object\n"}, {"README", "plugins live here\n"}});
  bus_.start_rpcd({}, dir);
  bus_.wait_object("rpcd-test.a");
  bus_.wait_object("rpcd-test.b");

  // Each plugin's init ran once, and each resolves its own plugin_tag:
  // plugins do not see each other's symbols.
  expect_ping("a", 1);
  expect_ping("b", 1);

  std::string err = bus_.output_of("rpcd");
  for (const char *broken :
       {"0-garbage.so", "1-norecord.so", "2-initfails.so", "3-unresolved.so", "4-nullinit.so"})
    EXPECT_NE(err.find(broken), std::string::npos) << broken << " not reported in:\n" << err;
  EXPECT_NE(err.find("kiv_symbol_nobody_defines"), std::string::npos) << err;
  for (const char *ignored : {"README", "b.so.disabled", "a.so", "b.so:"})
    EXPECT_EQ(err.find(std::string("/") + ignored), std::string::npos) << ignored << " in:\n"
                                                                       << err;
  EXPECT_TRUE(bus_.rpcd_running());
}

// A plugin folder that cannot be listed is reported, not taken for an
// empty one (readdir says NULL at the end and on an error alike).
TEST_F(Rpcd, ReportsAPluginFolderItCannotList) {
  std::string dir = plugin_dir({{"a.so", PLUGIN_A}});
  // (a sanitizer runtime must come first unless told otherwise). The
  // loader splits LD_PRELOAD at blanks: the library goes by its name,
  // found through LD_LIBRARY_PATH.
  const char *asan = std::getenv("ASAN_OPTIONS");
  bus_.start_rpcd({"LD_PRELOAD=" READDIR_FAILS_NAME, "LD_LIBRARY_PATH=" READDIR_FAILS_DIR,
                   "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                  dir);
  bus_.wait_output("rpcd", "rpcd: plugin folder " + dir + ": " + strerror(EOVERFLOW));
  EXPECT_TRUE(bus_.rpcd_running());
  // An answered call shows the loop running, and so its signal handlers in
  // place for the stop at the end; the message comes before the loop.
  bus_.wait_object("session");
  EXPECT_NE(bus_.call("session", "list", "{}").status, 7);  // UBUS_STATUS_TIMEOUT
}

TEST_F(Rpcd, PluginsTakeTheJsonReaderFromTheDaemon) {
  bus_.start_rpcd({}, plugin_dir({{"a.so", PLUGIN_A}}));
  bus_.wait_object("rpcd-test.a");
  std::string file = bus_.dir() + "/board.json";
  write_file(file, R"({"model": {"id": "x"}, "n": 3, "on": true})");
  Reply r = bus_.call("rpcd-test.a", "file", R"({"path": ")" + file + R"("})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.typed, std::vector<std::string>{R"({"model":{"id":"x"},"n":i32:3,"on":b:1})"});

  r = bus_.call("rpcd-test.a", "file", R"({"path": "/nonexistent/board.json"})");
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(r.typed.empty());
}

TEST_F(Rpcd, ReregistersObjectsWhenTheBusRestarts) {
  bus_.start_rpcd({}, plugin_dir({{"a.so", PLUGIN_A}, {"b.so", PLUGIN_B}}));
  bus_.wait_object("rpcd-test.b");
  pid_t pid = bus_.rpcd_pid();
  expect_ping("a", 1);

  // At once, and then with rpcd finding the bus still gone at least once.
  bus_.restart_ubusd();
  bus_.wait_object("rpcd-test.a");
  bus_.wait_object("rpcd-test.b");
  expect_ping("a", 1);
  expect_ping("b", 1);

  bus_.stop_ubusd();
  bus_.wait_output("rpcd", "bus not back yet");
  bus_.start_ubusd();
  bus_.wait_object("rpcd-test.a");
  bus_.wait_object("rpcd-test.b");
  expect_ping("a", 1);
  expect_ping("b", 1);

  EXPECT_EQ(bus_.rpcd_pid(), pid);
  EXPECT_TRUE(bus_.rpcd_running());
}

TEST_F(Rpcd, WaitsForTheBusAtStart) {
  bus_.stop_ubusd();
  bus_.start_rpcd({}, plugin_dir({{"a.so", PLUGIN_A}}));
  bus_.wait_output("rpcd", "waiting for the bus");
  bus_.start_ubusd();
  bus_.wait_object("rpcd-test.a");
  expect_ping("a", 1);
}

TEST_F(Rpcd, EndsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    bus_.start_rpcd({}, plugin_dir({{"a.so", PLUGIN_A}}));
    bus_.wait_object("rpcd-test.a");
    // An answered call shows the loop running, and so its signal handlers
    // in place: the object is listed before the loop starts.
    expect_ping("a", 1);
    int st = bus_.stop_rpcd(sig);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << strsignal(sig) << ": wait status " << st << "\n"
        << bus_.output_of("rpcd");
  }
}

}  // namespace

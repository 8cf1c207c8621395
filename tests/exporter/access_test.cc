// The exporter as its own unprivileged user on a bus that keeps access
// files: refused every method without its file, answered with it.
#include <string.h>
#include <sys/stat.h>

#include "tests/exporter/exporter_test.h"

namespace kiv::test {
namespace {

constexpr const char *exporter_user = "kiv-exporter";
// UBUS_STATUS_NOT_FOUND (libubus.h).
constexpr double status_not_found = 4;

// The user the access file names, in the sandbox's own /etc.
void add_exporter_user() {
  if (sh("grep -q '^kiv-exporter:' /etc/passwd") != 0) {
    ASSERT_EQ(sh("echo 'kiv-exporter:x:64999:64999::/nonexistent:/usr/sbin/nologin' >> "
                 "/etc/passwd && echo 'kiv-exporter:x:64999:' >> /etc/group"),
              0);
  }
}

// ubusd again on the bus's socket, reading its access files from acl_dir.
void restart_with_access_files(Bus &bus, const std::string &acl_dir) {
  bus.stop_ubusd();
  bus.start_daemon("ubusd-acl", {paths::ubusd(), "-s", bus.socket(), "-A", acl_dir});
  std::string list =
      shell_quote(paths::ubus()) + " -s " + shell_quote(bus.socket()) + " list >/dev/null 2>&1";
  for (int i = 0; i < 200 && sh(list) != 0; i++)
    usleep(50000);
  // The bus's folder is root's: the exporter must reach the socket in it.
  chmod(bus.dir().c_str(), 0755);
}

const char *const methods[] = {"getNetworkDevices", "getWirelessDevices", "getDHCPLeases",
                               "getHostHints",      "getBoardJSON",       "getDSLStatus"};

std::string series(const char *name, const char *method) {
  return std::string(name) + "{method=\"" + method + "\"}";
}

TEST(ExporterAccess, ItsAccessFileLetsItsUserCallThePlugin) {
  require_sandbox();
  write_router_fixtures();
  add_exporter_user();
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with its access file" : "without an access file");
    Bus bus;
    std::string acl_dir = bus.dir() + "/acl.d";
    ASSERT_EQ(sh("mkdir -p " + shell_quote(acl_dir)), 0);
    if (with_file) {
      std::string file = std::string(KIV_SOURCE_DIR) + "/router/exporter/acl.d/kiv-exporter.json";
      ASSERT_EQ(sh("install -m 0644 " + shell_quote(file) + " " + shell_quote(acl_dir) + "/"), 0);
    }
    restart_with_access_files(bus, acl_dir);
    bus.start_rpcd();
    std::string user = std::string("--reuid=") + exporter_user;
    std::string group = std::string("--regid=") + exporter_user;
    bus.start_daemon("kiv-exporter", {program_path("setpriv"), user, group, "--clear-groups",
                                      exporter_path(), "-s", bus.socket()});
    bus.wait_output("kiv-exporter", "listening on");
    ASSERT_TRUE(wait_listening("127.0.0.1", 9734)) << bus.logs();

    HttpAnswer a = scrape(9734);
    ASSERT_EQ(a.status, 200) << bus.logs();
    for (const char *m : methods) {
      SCOPED_TRACE(m);
      double up = sample_value(a.body, series("kiv_up", m));
      double status = sample_value(a.body, series("kiv_status", m));
      // With the file every method answers, getWirelessDevices with 4:
      // this sandbox has no wireless backend.
      if (with_file && strcmp(m, "getWirelessDevices") != 0)
        EXPECT_EQ(up, 1) << a.body;
      else if (with_file)
        EXPECT_EQ(status, status_not_found) << a.body;
      else
        EXPECT_EQ(up, 0) << a.body;
    }
  }
}

}  // namespace
}  // namespace kiv::test

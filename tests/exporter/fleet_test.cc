// The fleet: 20 sample routers, each in a network namespace of its own
// with its own bus, rpcd with the plugin, board file and exporter, joined
// to the sandbox's namespace by a veth pair; one Prometheus server there
// scrapes all of them every second.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exporter_test.h"
#include "harness.h"
#include "prometheus_test.h"

namespace kiv::test {
namespace {

constexpr int routers = 20;

class FleetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    require_sandbox();
    require_prometheus();
  }
};

std::string router_ip(int n) {
  return "10.77." + std::to_string(n) + ".2";
}

// Polls (10 s at most) until cmd succeeds.
bool until_ok(const std::string &cmd) {
  for (int i = 0; i < 200; i++) {
    if (sh(cmd + " >/dev/null 2>&1") == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(FleetTest, OnePrometheusScrapesTwentyRouters) {
  Bus bus;  // its own bus stays unused; it starts and stops the rest
  // ip netns exec binds each router's file over this one, which must exist.
  write_file("/etc/board.json", "{}");
  std::vector<std::string> targets;
  for (int n = 1; n <= routers; n++) {
    std::string ns = "r" + std::to_string(n), sock = bus.dir() + "/" + ns + ".sock";
    std::string cmd = "set -e; ip netns add " + ns + "; ip -n " + ns + " link set lo up;" +
                      "ip link add u" + std::to_string(n) + " type veth peer name wan netns " + ns +
                      ";" + "ip addr add 10.77." + std::to_string(n) + ".1/24 dev u" +
                      std::to_string(n) + "; ip link set u" + std::to_string(n) + " up;" +
                      "ip -n " + ns + " addr add " + router_ip(n) + "/24 dev wan; ip -n " + ns +
                      " link set wan up";
    ASSERT_EQ(sh(cmd), 0) << cmd;
    // ip netns exec lays /etc/netns/<ns>/board.json over /etc/board.json.
    write_file("/etc/netns/" + ns + "/board.json",
               R"({"model":{"id":"acme,fleet","name":"Fleet router )" + std::to_string(n) +
                   R"("},"system":{"hostname":")" + ns + R"("}})");
    std::vector<std::string> in_ns = {program_path("ip"), "netns", "exec", ns};
    auto with = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), in_ns.begin(), in_ns.end());
      return argv;
    };
    bus.start_daemon("ubusd-" + ns, with({paths::ubusd(), "-s", sock}));
    ASSERT_TRUE(until_ok(shell_quote(paths::ubus()) + " -s " + shell_quote(sock) + " list"))
        << bus.logs();
    bus.start_daemon("rpcd-" + ns, with({paths::rpcd(), "-s", sock, "-P", paths::plugin_dir()}));
    ASSERT_TRUE(until_ok(shell_quote(paths::ubus()) + " -s " + shell_quote(sock) + " list kiv-rpc"))
        << bus.logs();
    bus.start_daemon("kiv-exporter-" + ns,
                     with({exporter_path(), "-s", sock, "-l", router_ip(n), "-t", "0.8"}));
    targets.push_back(router_ip(n) + ":9734");
  }
  for (int n = 1; n <= routers; n++)
    ASSERT_TRUE(wait_listening(router_ip(n), 9734)) << n << "\n" << bus.logs();
  start_prometheus(bus, targets);

  EXPECT_TRUE(promql_until("count(up == 1)", routers, 30)) << promql_one("count(up == 1)") << "\n"
                                                           << bus.logs();
  EXPECT_TRUE(promql_until("count(kiv_up{method=\"getBoardJSON\"} == 1)", routers));
  // One query, a figure per router by its instance label: each answers
  // with its own board and its own two devices (lo and wan).
  std::vector<Series> boards = promql("kiv_board_info");
  ASSERT_EQ(boards.size(), static_cast<size_t>(routers));
  std::set<std::string> seen;
  for (const Series &s : boards) {
    std::string instance = s.labels.at("instance");
    std::string n = instance.substr(6, instance.find(".2:") - 6);  // "10.77.N.2:9734"
    EXPECT_EQ(instance, router_ip(std::stoi(n)) + ":9734");
    EXPECT_EQ(s.labels.at("model"), "Fleet router " + n) << instance;
    EXPECT_EQ(s.labels.at("hostname"), "r" + n) << instance;
    seen.insert(instance);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(routers));
  std::vector<Series> devices = promql("count by (instance) (node_network_up)");
  ASSERT_EQ(devices.size(), static_cast<size_t>(routers));
  for (const Series &s : devices)
    EXPECT_EQ(s.value, 2) << s.labels.at("instance");
  EXPECT_EQ(promql_one("count(node_network_up{device=\"wan\"} == 1)"), routers);
}

}  // namespace
}  // namespace kiv::test

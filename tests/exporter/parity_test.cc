// kiv-exporter beside Debian's prometheus-node-exporter (its netdev,
// netclass and uname collectors) on the same devices: veths, a bridge with
// a port, a device whose peer is down, and lo. Every family the two share
// has the same type, the same series and the same values (counters within
// what moved between node_exporter's scrape before and the one after).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exporter_test.h"
#include "harness.h"

namespace kiv::test {
namespace {

// One answer: each family's type and each series' value, a series named
// by its sample name and its labels sorted.
struct Exposition {
  std::map<std::string, std::string> types;
  std::map<std::string, std::map<std::string, double>> series;  // family -> labels -> value
};

// The labels of a sample, sorted by name: name="value",...
std::string sorted_labels(const std::string &inner) {
  std::map<std::string, std::string> labels;
  size_t i = 0;
  while (i < inner.size()) {
    size_t eq = inner.find('=', i);
    std::string name = inner.substr(i, eq - i);
    std::string value;
    size_t j = eq + 2;  // past ="
    for (; j < inner.size() && inner[j] != '"'; j++) {
      if (inner[j] == '\\')
        value += inner[j++];
      value += inner[j];
    }
    labels[name] = value;
    i = j + 1;
    if (i < inner.size() && inner[i] == ',')
      i++;
  }
  std::string out;
  for (const auto &[k, v] : labels)
    out += (out.empty() ? "" : ",") + k + "=\"" + v + "\"";
  return out;
}

// Series with their machine="..." label taken out (sorted labels: it
// never comes first, domainname does).
std::map<std::string, double> without_machine(const std::map<std::string, double> &series) {
  std::map<std::string, double> out;
  for (const auto &[labels, v] : series) {
    std::string l = labels;
    size_t at = l.find(",machine=\"");
    if (at != std::string::npos)
      l.erase(at, l.find('"', at + 10) + 1 - at);
    out[l] = v;
  }
  return out;
}

Exposition parse(const std::string &text) {
  Exposition e;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      e.types[name] = type;
      continue;
    }
    if (line.empty() || line[0] == '#')
      continue;
    size_t brace = line.find('{'), space;
    std::string name, labels;
    if (brace != std::string::npos && brace < line.find(' ')) {
      size_t close = line.rfind('}');
      name = line.substr(0, brace);
      labels = sorted_labels(line.substr(brace + 1, close - brace - 1));
      space = close + 1;
    } else {
      space = line.find(' ');
      name = line.substr(0, space);
    }
    e.series[name][labels] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return e;
}

// node_exporter on 127.0.0.1:9100, killed when the test ends (it has no
// SIGTERM of its own to end with status 0, which the Bus would ask).
struct NodeExporter {
  pid_t pid = -1;
  NodeExporter() {
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("prometheus-node-exporter", "prometheus-node-exporter", "--collector.disable-defaults",
             "--collector.netdev", "--collector.netclass", "--collector.uname",
             "--web.disable-exporter-metrics", "--web.listen-address=127.0.0.1:9100",
             static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~NodeExporter() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ExporterParity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
};

TEST_F(ExporterParity, SharedFamiliesEqualNodeExporters) {
  if (sh("command -v prometheus-node-exporter >/dev/null") != 0) {
    std::printf("prometheus-node-exporter is not installed (scripts/setup test installs it)\n");
    std::exit(77);
  }
  // Quiet devices: no IPv6, fixed neighbours, so that only the test's own
  // datagrams move the counters.
  make_quiet_veth("v0", "far", "10.9.0.1", "10.9.0.2");
  std::string cmds =
      "set -e; ip netns add far2;"
      "ip link add br0 type bridge stp_state 0; sysctl -qw net.ipv6.conf.br0.disable_ipv6=1;"
      "ip link add p0 type veth peer name p0f netns far2; sysctl -qw "
      "net.ipv6.conf.p0.disable_ipv6=1;"
      "ip -n far2 link set p0f up; ip link set p0 master br0; ip link set p0 up;"
      "ip link set br0 up;"
      // v1's peer stays down: v1 is up, its state lowerlayerdown, no carrier.
      "ip link add v1 type veth peer name v1p; sysctl -qw net.ipv6.conf.v1.disable_ipv6=1;"
      "ip link set v1 up";
  ASSERT_EQ(sh(cmds), 0) << cmds;
  // The kernel settles states a moment later: wait for each.
  std::string settled =
      "for i in $(seq 100); do [ \"$(cat /sys/class/net/v0/operstate /sys/class/net/p0/operstate "
      "/sys/class/net/br0/operstate /sys/class/net/v1/operstate | tr '\\n' ' ')\" = 'up up up "
      "lowerlayerdown ' ] && exit 0; sleep 0.1; done; exit 1";
  ASSERT_EQ(sh(settled), 0) << sh_out("grep . /sys/class/net/*/operstate");
  send_udp("far", "10.9.0.1", 5, 200);

  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-m", "getNetworkDevices"});
  NodeExporter node;
  ASSERT_GT(node.pid, 0);
  ASSERT_TRUE(wait_listening("127.0.0.1", 9100)) << "node_exporter did not come up";

  Exposition before = parse(http_request("127.0.0.1", 9100, "GET", "/metrics").body);
  HttpAnswer a = scrape(9734);
  Exposition after = parse(http_request("127.0.0.1", 9100, "GET", "/metrics").body);
  ASSERT_EQ(a.status, 200);
  Exposition ours = parse(a.body);

  // Under qemu-user the exporter is the guest and node_exporter is not:
  // their machines differ, everything else of uname is the kernel's.
  if (emulator_lacks(emulator_gap::uname_machine))
    for (Exposition *e : {&ours, &before, &after})
      e->series["node_uname_info"] = without_machine(e->series["node_uname_info"]);

  size_t families = 0, samples = 0;
  for (const auto &[family, type] : ours.types) {
    if (family.rfind("node_network_", 0) != 0 && family != "node_uname_info")
      continue;
    families++;
    ASSERT_TRUE(before.types.count(family)) << family << " is not node_exporter's";
    EXPECT_EQ(type, before.types[family]) << family;
    const auto &mine = ours.series[family];
    const auto &theirs = before.series[family];
    const auto &theirs_after = after.series[family];
    std::string mine_keys, their_keys;
    for (const auto &[labels, v] : mine)
      mine_keys += labels + "\n";
    for (const auto &[labels, v] : theirs)
      their_keys += labels + "\n";
    EXPECT_EQ(mine_keys, their_keys) << family;
    for (const auto &[labels, v] : mine) {
      auto b = theirs.find(labels);
      auto e = theirs_after.find(labels);
      if (b == theirs.end() || e == theirs_after.end())
        continue;
      samples++;
      if (type == "counter") {
        EXPECT_TRUE(b->second <= v && v <= e->second)
            << family << "{" << labels << "} " << v << " not within " << b->second << ".."
            << e->second;
      } else {
        EXPECT_TRUE(v == b->second || v == e->second)
            << family << "{" << labels << "} " << v << " vs " << b->second;
      }
    }
  }
  // Every family of the list is there, the counters of the
  // devices too.
  EXPECT_GE(families, 36u) << a.body;
  EXPECT_GE(samples, 150u);
  EXPECT_EQ(ours.series["node_network_up"]["device=\"v1\""], 0);
  EXPECT_EQ(ours.series["node_network_carrier"]["device=\"v1\""], 0);
  EXPECT_GE(ours.series["node_network_receive_packets_total"]["device=\"v0\""], 5);
}

}  // namespace
}  // namespace kiv::test

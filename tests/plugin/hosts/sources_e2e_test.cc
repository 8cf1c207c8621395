// getHostHints in rpcd with real kernel neighbours and interfaces and the
// fixture files at their real paths; network.rrdns is not on the bus, so
// the answer carries the local names.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/hosts/e2e.h"

using namespace hosts_test;
using kiv::test::sh;
using kiv::test::sh_out;
using kiv::test::write_file;

namespace {

class HostHintsSources : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::test::require_sandbox();
    clear_sources();
  }
};

// The last of the entries for one MAC in the kernel's dump order.
std::string last_neighbour_of(const std::string &mac) {
  std::string out = sh_out("ip -4 neigh show nud all | grep -i ' lladdr " + mac +
                           " ' | tail -n 1 | cut -d' ' -f1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

TEST_F(HostHintsSources, KernelNeighboursInEveryStateTheKernelAllows) {
  if (kiv::test::emulator_lacks(kiv::test::emulator_gap::neighbour_dump))
    GTEST_SKIP();
  make_veth("v0", "02:00:00:00:aa:01", "v1", "02:00:00:00:aa:02");
  run("ip addr add 10.0.0.1/24 dev v0; ip -6 addr add fd00::1/64 dev v0 nodad");
  // The kernel takes every state; it dumps a link-layer address only for
  // the valid ones (not for none, incomplete or failed).
  struct {
    const char *state, *ip, *mac;
  } const states[] = {
      {"permanent", "10.0.0.11", "02:00:00:00:01:11"},
      {"noarp", "10.0.0.12", "02:00:00:00:01:12"},
      {"reachable", "10.0.0.13", "02:00:00:00:01:13"},
      {"stale", "10.0.0.14", "02:00:00:00:01:14"},
      {"none", "10.0.0.15", "02:00:00:00:01:15"},
      {"incomplete", "10.0.0.16", "02:00:00:00:01:16"},
      {"probe", "10.0.0.17", "02:00:00:00:01:17"},
      {"failed", "10.0.0.18", "02:00:00:00:01:18"},
  };
  for (const auto &s : states)
    run(std::string("ip neigh add ") + s.ip + " lladdr " + s.mac + " dev v0 nud " + s.state);
  // IPv4 and IPv6 on one MAC; two IPv4 entries on another.
  run("ip neigh add 10.0.0.20 lladdr 02:00:00:00:01:20 dev v0 nud permanent;"
      "ip -6 neigh add fd00::20 lladdr 02:00:00:00:01:20 dev v0 nud permanent;"
      "ip neigh add 10.0.0.21 lladdr 02:00:00:00:01:21 dev v0 nud permanent;"
      "ip neigh add 10.0.0.22 lladdr 02:00:00:00:01:21 dev v0 nud reachable");
  // A tun device has no hardware address: its neighbour carries a
  // one-byte link-layer attribute.
  run("ip tuntap add tun0 mode tun; ip link set tun0 up; ip addr add 10.9.0.1/24 dev tun0;"
      "ip neigh add 10.9.0.2 lladdr 01 dev tun0 nud permanent");
  // The kernel's own multicast entries (NOARP alone) are there, and stay out.
  ASSERT_NE(sh_out("ip -6 neigh show nud noarp").find("33:33:"), std::string::npos);

  std::string later = last_neighbour_of("02:00:00:00:01:21");
  ASSERT_TRUE(later == "10.0.0.21" || later == "10.0.0.22") << later;

  Bus bus;
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:01:11\":{\"ipv4\":\"10.0.0.11\"},"
            "\"02:00:00:00:01:13\":{\"ipv4\":\"10.0.0.13\"},"
            "\"02:00:00:00:01:14\":{\"ipv4\":\"10.0.0.14\"},"
            "\"02:00:00:00:01:17\":{\"ipv4\":\"10.0.0.17\"},"
            "\"02:00:00:00:01:20\":{\"ipv4\":\"10.0.0.20\",\"ipv6\":\"fd00::20\"},"
            "\"02:00:00:00:01:21\":{\"ipv4\":\"" +
                later +
                "\"},"
                "\"02:00:00:00:AA:01\":{\"ipv4\":\"10.0.0.1\",\"ipv6\":\"fd00::1\"}}");
}

TEST_F(HostHintsSources, DhcpHostsLeasesAndEthersUnderTheMergeRules) {
  make_veth("v0", "02:00:00:00:aa:01", "v1", "02:00:00:00:aa:02");
  run("ip addr add 10.0.0.1/24 dev v0; ip -6 addr add fd00::1/64 dev v0 nodad;"
      "ip neigh add 10.0.0.30 lladdr 02:00:00:00:02:04 dev v0 nud permanent");
  write_file("/etc/config/dhcp",
             "config dnsmasq\n"
             "\toption domain 'lan'\n"
             "\n"
             "config host\n"
             "\toption mac '02:00:00:00:02:03'\n"
             "\toption ip '192.168.1.53'\n"
             "\toption name 'fixed'\n"
             "\n"
             "config host\n"
             "\toption mac '02:00:00:00:02:04 02:00:00:00:02:06'\n"
             "\toption ip '192.168.1.54'\n"
             "\toption name 'nas'\n"
             "\n"
             "config host\n"
             "\tlist mac '02:00:00:00:02:07'\n"
             "\tlist mac '02:00:00:00:02:08'\n"
             "\tlist ip '192.168.1.57'\n"
             "\toption name 'listed'\n"
             "\n"
             "config host\n"
             "\toption mac 'printer'\n"
             "\toption ip '192.168.1.59'\n"
             "\toption name 'not-a-mac'\n");
  write_file("/tmp/dhcp.leases",
             // Both families of one client; the IPv4 lease names it first.
             "0 02:00:00:00:02:01 192.168.1.101 laptop 01:02:00:00:00:02:01\n"
             // An expired lease still counts.
             "100 02:00:00:00:02:02 192.168.1.102 oldbox *\n"
             // Loses address and name to the host section.
             "0 02:00:00:00:02:03 192.168.1.103 leased *\n"
             // Loses its address to the neighbour table.
             "0 02:00:00:00:02:04 192.168.1.104 nas-lease *\n"
             // Names no hardware address: no record.
             "0 1234 fd00::77 ghost *\n");
  write_file("/tmp/hosts/odhcpd",
             "# v0 00030001020000000201 ipv6 laptop-v6 0 200 128 fd00::101/128\n");
  write_file("/etc/ethers",
             "# the shared printer\n"
             "02:00:00:00:02:05 printer\n"
             "02:00:00:00:02:05 192.168.1.205\n"
             "02:00:00:00:02:0A\n"
             "02:00:00:00:02:0a 192.168.1.210\n"
             "02:00:00:00:02:04 192.168.1.204\n"
             "02:00:00:00:02:02 ethers-name\n");

  // Without the neighbour table the host section's address stays.
  const bool neighbours = !kiv::test::emulator_lacks(kiv::test::emulator_gap::neighbour_dump);
  Bus bus;
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:02:01\":{\"ipv4\":\"192.168.1.101\",\"ipv6\":\"fd00::101\",\"name\":"
            "\"laptop\"},"
            "\"02:00:00:00:02:02\":{\"ipv4\":\"192.168.1.102\",\"name\":\"oldbox\"},"
            "\"02:00:00:00:02:03\":{\"ipv4\":\"192.168.1.53\",\"name\":\"fixed\"},"
            "\"02:00:00:00:02:04\":{\"ipv4\":\"" +
                std::string(neighbours ? "10.0.0.30" : "192.168.1.54") +
                "\",\"name\":\"nas\"},"
                "\"02:00:00:00:02:05\":{\"ipv4\":\"192.168.1.205\",\"name\":\"printer\"},"
                "\"02:00:00:00:02:06\":{\"ipv4\":\"192.168.1.54\",\"name\":\"nas\"},"
                "\"02:00:00:00:02:07\":{\"name\":\"listed\"},"
                "\"02:00:00:00:02:08\":{\"name\":\"listed\"},"
                "\"02:00:00:00:02:0A\":{\"ipv4\":\"192.168.1.210\"},"
                "\"02:00:00:00:AA:01\":{\"ipv4\":\"10.0.0.1\",\"ipv6\":\"fd00::1\"}}");
}

TEST_F(HostHintsSources, LeasesAreReadOnlyWithTheDhcpPackage) {
  write_file("/tmp/dhcp.leases", "0 02:00:00:00:03:01 192.168.1.31 leased *\n");
  write_file("/tmp/hosts/odhcpd",
             "# lan 00030001020000000302 ipv6 leased6 0 200 128 fd00::32/128\n");
  write_file("/etc/ethers", "02:00:00:00:03:03 from-ethers\n");
  Bus bus;
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus), "{\"02:00:00:00:03:03\":{\"name\":\"from-ethers\"}}");

  write_file("/etc/config/dhcp", "config dnsmasq\n\toption domain 'lan'\n");
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:03:01\":{\"ipv4\":\"192.168.1.31\",\"name\":\"leased\"},"
            "\"02:00:00:00:03:02\":{\"ipv6\":\"fd00::32\",\"name\":\"leased6\"},"
            "\"02:00:00:00:03:03\":{\"name\":\"from-ethers\"}}");
}

TEST_F(HostHintsSources, EthersCommentsAndLongLines) {
  std::string pad(600, 'x');
  write_file("/etc/ethers",
             "# 02:00:00:00:04:09 commented out\n"
             "02:00:00:00:04:01\n"
             "02:00:00:00:04:02 10.4.0.2\n"
             "02:00:00:00:04:03 host3\n"
             "#" +
                 std::string(510, ' ') + "02:00:00:00:04:99 tail-of-a-comment " + pad + "\n" +
                 "02:00:00:00:04:04 long " + pad +
                 "\n"
                 "aa:bb:cc:dd:ee:05 lower\n"
                 "AA:BB:CC:DD:EE:05 upper\n");
  Bus bus;
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:04:01\":{},"
            "\"02:00:00:00:04:02\":{\"ipv4\":\"10.4.0.2\"},"
            "\"02:00:00:00:04:03\":{\"name\":\"host3\"},"
            "\"02:00:00:00:04:04\":{\"name\":\"long\"},"
            "\"AA:BB:CC:DD:EE:05\":{\"name\":\"lower\"}}");
}

TEST_F(HostHintsSources, LocalInterfaces) {
  // A bridge and its port share one MAC; the bridge's name sorts first.
  make_veth("p0", "02:00:00:00:05:01", "p0peer", "02:00:00:00:05:02");
  run("ip link add br0 address 02:00:00:00:05:01 type bridge; ip link set br0 addrgenmode none;"
      "ip link set p0 master br0; ip link set br0 up;"
      "ip addr add 192.168.5.1/24 dev br0; ip addr add 192.168.6.1/24 dev p0;"
      "ip -6 addr add fd05::2/64 dev p0 nodad");
  // An interface with a MAC but no address, and loopback: absent.
  make_veth("q0", "02:00:00:00:05:03", "q1", "02:00:00:00:05:04");
  run("ip addr add 10.5.0.1/24 dev q0");
  Bus bus;
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:05:01\":{\"ipv4\":\"192.168.5.1\",\"ipv6\":\"fd05::2\"},"
            "\"02:00:00:00:05:03\":{\"ipv4\":\"10.5.0.1\"}}");
}

}  // namespace

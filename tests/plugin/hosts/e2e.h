// Shared steps of the getHostHints end-to-end tests: devices without
// automatic IPv6 addresses, and the method's answer.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/harness/harness.h"

namespace hosts_test {

using kiv::test::Bus;
using kiv::test::Reply;

// A veth pair with fixed MACs and no link-local addresses, both ends up.
inline void make_veth(const std::string &a, const std::string &mac_a, const std::string &b,
                      const std::string &mac_b) {
  ASSERT_EQ(
      kiv::test::sh("set -e; ip link add " + a + " address " + mac_a + " type veth peer name " + b +
                    " address " + mac_b + "; ip link set " + a + " addrgenmode none; ip link set " +
                    b + " addrgenmode none; ip link set " + a + " up; ip link set " + b + " up"),
      0);
}

inline void run(const std::string &script) {
  ASSERT_EQ(kiv::test::sh("set -e; " + script), 0) << script;
}

// The tests of one program share the sandbox: every device but loopback
// (with its neighbours) and every fixture file of the sources, removed.
inline void clear_sources() {
  ASSERT_EQ(kiv::test::sh(
                "for d in $(ls /sys/class/net); do [ \"$d\" = lo ] || [ ! -e /sys/class/net/$d ] ||"
                " ip link del \"$d\" || exit 1; done"),
            0);
  for (const char *path :
       {"/etc/config/dhcp", "/etc/ethers", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd"})
    kiv::test::remove_path(path);
}

// The typed form of the one data reply of a successful call.
inline std::string host_hints(Bus &bus, int timeout_ms = 10000) {
  Reply r = bus.call("kiv-rpc", "getHostHints", "{}", timeout_ms);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.typed.size(), 1u);
  return r.typed.empty() ? std::string() : r.typed[0];
}

// Ends rpcd as the harness would and checks that it went quietly: in the
// sanitizer build a leak or a memory fault is reported on its stderr.
inline void stop_rpcd_clean(Bus &bus) {
  ASSERT_GT(bus.rpcd_pid(), 0);
  kill(bus.rpcd_pid(), SIGTERM);
  for (int i = 0; i < 2000 && bus.rpcd_running(); i++)
    usleep(5000);
  ASSERT_FALSE(bus.rpcd_running());
  EXPECT_EQ(bus.logs().find("Sanitizer"), std::string::npos) << bus.logs();
}

inline void start_plugin(Bus &bus) {
  bus.start_rpcd();
  bus.wait_object("kiv-rpc");
}

}  // namespace hosts_test

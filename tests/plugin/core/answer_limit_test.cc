// Inputs whose answer would outgrow one bus message: the method fails with
// no data instead of growing with the file, and the host goes on.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

class AnswerLimitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    for (const char *p :
         {"/etc/config/dhcp", "/etc/ethers", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd"})
      remove_path(p);
    bus.start_rpcd();
  }
  Bus bus;
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    n++;
  return n;
}

// n odhcpd leases, each with a DUID of its own: about 160 bytes of answer
// each, so some 6,500 fit in 1 MiB.
std::string odhcpd_duids(int n) {
  std::string out;
  char line[160];
  for (int i = 0; i < n; i++) {
    snprintf(line, sizeof(line), "# br-lan 00010001aaaaaaaa02%010x 1 h%d -1 2 128 fd00::%x/128\n",
             i, i, i + 1);
    out += line;
  }
  return out;
}

// n /etc/ethers lines, each a host of its own with a name: 48 bytes of
// answer each, so some 21,800 fit in 1 MiB.
std::string ethers_hosts(int n) {
  std::string out;
  char line[64];
  for (int i = 0; i < n; i++) {
    snprintf(line, sizeof(line), "02:00:00:%02x:%02x:%02x host-%05d\n", (i >> 16) & 0xff,
             (i >> 8) & 0xff, i & 0xff, i);
    out += line;
  }
  return out;
}

TEST_F(AnswerLimitTest, DuidHintsStopAtTheBusLimit) {
  write_file("/tmp/hosts/odhcpd", odhcpd_duids(4000));
  Reply fits = bus.call("kiv-rpc", "getDUIDHints");
  EXPECT_EQ(fits.status, 0);
  ASSERT_EQ(fits.json.size(), 1u);
  EXPECT_EQ(count(fits.json[0], "\"ip6addrs\""), 4000u);

  write_file("/tmp/hosts/odhcpd", odhcpd_duids(10000));
  Reply over = bus.call("kiv-rpc", "getDUIDHints");
  EXPECT_EQ(over.status, 9);  // UBUS_STATUS_UNKNOWN_ERROR
  EXPECT_TRUE(over.json.empty());

  // Nothing of the failed call is left: a small file answers whole.
  write_file("/tmp/hosts/odhcpd", odhcpd_duids(2));
  Reply small = bus.call("kiv-rpc", "getDUIDHints");
  EXPECT_EQ(small.status, 0);
  ASSERT_EQ(small.json.size(), 1u);
  EXPECT_EQ(count(small.json[0], "\"ip6addrs\""), 2u);
}

TEST_F(AnswerLimitTest, HostHintsStopAtTheBusLimit) {
  write_file("/etc/ethers", ethers_hosts(15000));
  Reply fits = bus.call("kiv-rpc", "getHostHints");
  EXPECT_EQ(fits.status, 0);
  ASSERT_EQ(fits.json.size(), 1u);
  EXPECT_EQ(count(fits.json[0], "\"name\""), 15000u);

  write_file("/etc/ethers", ethers_hosts(30000));
  Reply over = bus.call("kiv-rpc", "getHostHints");
  EXPECT_EQ(over.status, 9);
  EXPECT_TRUE(over.json.empty());

  write_file("/etc/ethers", ethers_hosts(1));
  Reply small = bus.call("kiv-rpc", "getHostHints");
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.typed,
            std::vector<std::string>{R"({"02:00:00:00:00:00":{"name":"host-00000"}})"});
}

}  // namespace
}  // namespace kiv::test

// Debian's Prometheus scraping the exporter of the sample router every
// second: what PromQL answers agrees with the kernel and the fixtures.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exporter_test.h"
#include "harness.h"
#include "prometheus_test.h"

namespace kiv::test {
namespace {

class PrometheusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    require_sandbox();
    require_prometheus();
  }
};

TEST_F(PrometheusTest, QueriesAgreeWithTheKernelAndTheFixtures) {
  write_router_fixtures();
  make_quiet_veth("v0", "far", "10.9.0.1", "10.9.0.2");
  Bus bus;
  const std::string wl = std::string(KIV_SOURCE_DIR) + "/scripts/demo-data/wireless";
  bus.start_service("network.wireless", wl + "/network.wireless.json");
  bus.start_rpcd({"LD_LIBRARY_PATH=" + paths::iwinfo(), "IWINFO_FIXTURE=" + wl + "/iwinfo.json"});
  // Below Prometheus's scrape timeout of 1 s.
  start_exporter(bus, {"-t", "0.8"});
  start_prometheus(bus, {"127.0.0.1:9734"});
  ASSERT_TRUE(promql_until("up{job=\"router\"}", 1)) << bus.logs();
  ASSERT_TRUE(promql_until("count(kiv_up == 1)", 6)) << bus.logs();

  // Known traffic, then the counter as Prometheus stored it.
  send_udp("far", "10.9.0.1", 20, 1000);
  double kernel = static_cast<double>(sysfs_counter("v0", "rx_bytes"));
  EXPECT_GE(kernel, 20 * 1042);
  EXPECT_TRUE(promql_until("node_network_receive_bytes_total{device=\"v0\"}", kernel))
      << promql_one("node_network_receive_bytes_total{device=\"v0\"}") << " vs " << kernel;
  EXPECT_EQ(promql_one("node_network_receive_packets_total{device=\"v0\"}"),
            static_cast<double>(sysfs_counter("v0", "rx_packets")));

  // rate() while the far end sends steadily, against the kernel's own
  // count over the same seconds.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop)
      send_udp("far", "10.9.0.1", 20, 1000);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto t0 = std::chrono::steady_clock::now();
  double c0 = static_cast<double>(sysfs_counter("v0", "rx_bytes"));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double c1 = static_cast<double>(sysfs_counter("v0", "rx_bytes"));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double rate = promql_one("rate(node_network_receive_bytes_total{device=\"v0\"}[4s])");
  stop = true;
  sender.join();
  double kernel_rate = (c1 - c0) / secs;
  EXPECT_GT(kernel_rate, 10000);
  EXPECT_NEAR(rate, kernel_rate, kernel_rate * 0.4) << "Prometheus " << rate << " B/s";

  EXPECT_EQ(promql_one("kiv_dhcp_leases{family=\"4\"}"), 3);
  EXPECT_EQ(promql_one("kiv_dhcp_leases{family=\"6\"}"), 1);
  EXPECT_EQ(promql_one("kiv_dsl_data_rate_bytes_per_second{direction=\"down\"}"), 109999000 / 8.0);
  EXPECT_EQ(promql_one("kiv_dsl_data_rate_bytes_per_second{direction=\"up\"}"), 39999000 / 8.0);
  EXPECT_EQ(promql_one("kiv_dsl_errors_total{kind=\"crc_p\"}"), 17);
  EXPECT_EQ(promql_one("count(kiv_board_info{model=\"ACME AR300 v2\",model_id=\"acme,ar300-v2\"})"),
            1);
  EXPECT_EQ(promql_one("kiv_wireless_signal_dbm{device=\"wlan0\"}"), -41);
  EXPECT_EQ(promql_one("count(kiv_wireless_info{ssid=\"kiv-guest\"})"), 1);

  // Without the DSL script its up gauge turns 0, its series go stale, and
  // nothing else changes.
  remove_path("/etc/init.d/dsl_control");
  EXPECT_TRUE(promql_until("kiv_up{method=\"getDSLStatus\"}", 0)) << bus.logs();
  EXPECT_TRUE(promql_until("absent(kiv_dsl_up)", 1));
  EXPECT_EQ(promql_one("count(kiv_up{method!=\"getDSLStatus\"} == 1)"), 5);
  EXPECT_EQ(promql_one("up{job=\"router\"}"), 1);
  EXPECT_EQ(promql_one("kiv_dhcp_leases{family=\"4\"}"), 3);
  EXPECT_EQ(promql_one("node_network_up{device=\"v0\"}"), 1);
}

}  // namespace
}  // namespace kiv::test

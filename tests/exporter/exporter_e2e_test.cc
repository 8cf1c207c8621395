// kiv-exporter over the bus with the real plugin in rpcd: the answer
// agrees with the kernel and the fixtures, each method fails alone, one
// scrape serves those that arrive meanwhile, and the settings come from
// the command line or the UCI package.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exporter_test.h"
#include "harness.h"

namespace kiv::test {
namespace {

class ExporterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
};

const char *const methods[] = {"getNetworkDevices", "getWirelessDevices", "getDHCPLeases",
                               "getHostHints",      "getBoardJSON",       "getDSLStatus"};

std::string up(const char *method) {
  return std::string("kiv_up{method=\"") + method + "\"}";
}

TEST_F(ExporterTest, AnswerAgreesWithTheKernelAndTheFixtures) {
  write_router_fixtures();
  make_quiet_veth("v0", "far", "10.9.0.1", "10.9.0.2");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {});
  unsigned long long before = sysfs_counter("v0", "rx_bytes");
  send_udp("far", "10.9.0.1", 10, 1000);
  unsigned long long after = sysfs_counter("v0", "rx_bytes");
  ASSERT_EQ(after - before, 10u * 1042u);

  HttpAnswer a = scrape(9734);
  ASSERT_EQ(a.status, 200) << bus.logs();
  EXPECT_EQ(a.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string &t = a.body;
  EXPECT_EQ(sample_value(t, "node_network_receive_bytes_total{device=\"v0\"}"),
            static_cast<double>(after));
  EXPECT_EQ(sample_value(t, "node_network_receive_packets_total{device=\"v0\"}"),
            static_cast<double>(sysfs_counter("v0", "rx_packets")));
  EXPECT_EQ(sample_value(t, "node_network_transmit_bytes_total{device=\"v0\"}"),
            static_cast<double>(sysfs_counter("v0", "tx_bytes")));
  EXPECT_EQ(sample_value(t, "node_network_up{device=\"v0\"}"), 1);
  EXPECT_EQ(sample_value(t, "node_network_mtu_bytes{device=\"v0\"}"), 1500);
  EXPECT_TRUE(
      has_prefix_line(t,
                      "node_network_info{address=\"02:00:00:00:00:01\",broadcast=\"ff:ff:ff:ff:"
                      "ff:ff\",device=\"v0\",duplex=\"full\",ifalias=\"\",operstate=\"up\"} 1"))
      << t;
  // lo is "unknown" to the kernel: not up, as node_exporter says.
  EXPECT_EQ(sample_value(t, "node_network_up{device=\"lo\"}"), 0);
  EXPECT_EQ(sample_value(t, "kiv_dhcp_leases{family=\"4\"}"), 3);
  EXPECT_EQ(sample_value(t, "kiv_dhcp_leases{family=\"6\"}"), 1);
  EXPECT_EQ(sample_value(t,
                         "kiv_board_info{model=\"ACME AR300 v2\",model_id=\"acme,ar300-v2\","
                         "hostname=\"ar300\",compat_version=\"1.1\"}"),
            1);
  EXPECT_EQ(sample_value(t, "kiv_dsl_up"), 1);
  EXPECT_EQ(sample_value(t, "kiv_dsl_data_rate_bytes_per_second{direction=\"down\"}"),
            109999000 / 8.0);
  EXPECT_EQ(sample_value(t, "kiv_dsl_data_rate_bytes_per_second{direction=\"up\"}"),
            39999000 / 8.0);
  EXPECT_EQ(sample_value(t, "kiv_dsl_errors_total{kind=\"crc_p\"}"), 17);
  EXPECT_EQ(sample_value(t, "kiv_dsl_line_uptime_seconds"), 86421);
  // Hosts: as many as the plugin's own answer names.
  Reply hints = bus.call("kiv-rpc", "getHostHints");
  ASSERT_EQ(hints.json.size(), 1u);
  EXPECT_EQ(sample_value(t, "kiv_hosts"),
            static_cast<double>(std::count(hints.json[0].begin(), hints.json[0].end(), '{') - 1))
      << hints.json[0];
  // No network.wireless on this bus: that method alone fails.
  for (const char *m : methods) {
    bool wireless = std::string(m) == "getWirelessDevices";
    EXPECT_EQ(sample_value(t, up(m)), wireless ? 0 : 1) << m;
    EXPECT_EQ(sample_value(t, std::string("kiv_status{method=\"") + m + "\"}"), wireless ? 4 : 0)
        << m;
    EXPECT_GE(sample_value(t, std::string("kiv_call_duration_seconds{method=\"") + m + "\"}"), 0)
        << m;
  }
  EXPECT_FALSE(has_prefix_line(t, "kiv_wireless_")) << t;
  // Off by default: nothing per lease or per host.
  EXPECT_FALSE(has_prefix_line(t, "kiv_dhcp_lease_expiry")) << t;
  EXPECT_FALSE(has_prefix_line(t, "kiv_host_info")) << t;
}

// Prometheus's own linter on real answers, the sample router's wireless
// radios included.
TEST_F(ExporterTest, PromtoolAcceptsRealAnswers) {
  if (sh("command -v promtool >/dev/null") != 0)
    GTEST_SKIP() << "promtool is not installed (scripts/setup test installs prometheus)";
  write_router_fixtures();
  make_quiet_veth("v0", "far", "10.9.0.1", "10.9.0.2");
  Bus bus;
  const std::string wl = std::string(KIV_SOURCE_DIR) + "/scripts/demo-data/wireless";
  bus.start_service("network.wireless", wl + "/network.wireless.json");
  bus.start_rpcd({"LD_LIBRARY_PATH=" + paths::iwinfo(), "IWINFO_FIXTURE=" + wl + "/iwinfo.json"});
  start_exporter(bus, {"-e"});
  HttpAnswer a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(sample_value(a.body, up("getWirelessDevices")), 1) << a.body;
  EXPECT_TRUE(has_prefix_line(a.body, "kiv_wireless_info{device=\"wlan0\"")) << a.body;
  EXPECT_TRUE(has_prefix_line(a.body, "kiv_dhcp_lease_expiry_timestamp_seconds{")) << a.body;
  EXPECT_TRUE(has_prefix_line(a.body, "kiv_host_info{")) << a.body;
  write_file("/tmp/answer.prom", a.body);
  std::string out = sh_out("promtool check metrics </tmp/answer.prom 2>&1; echo status $?");
  EXPECT_EQ(out, "status 0\n") << out;
}

TEST_F(ExporterTest, OpenMetricsWhenTheScraperAsks) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {});
  HttpAnswer a = scrape(9734,
                        "application/openmetrics-text;version=1.0.0,application/"
                        "openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/"
                        "*;q=0.1");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_NE(a.body.find("# TYPE node_network_carrier_changes counter\n"), std::string::npos);
  EXPECT_NE(a.body.find("\nnode_network_carrier_changes_total{device=\"lo\"} "), std::string::npos);
  EXPECT_NE(a.body.find("# TYPE kiv_board info\n"), std::string::npos);
  EXPECT_EQ(a.body.substr(a.body.size() - 6), "# EOF\n");
  HttpAnswer text = scrape(9734, "text/plain;version=0.0.4");
  EXPECT_EQ(text.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(text.body.find("# EOF"), std::string::npos);
}

// A method that fails or runs past the deadline sets its up gauge to 0
// and leaves out its series; the rest of the answer stays.
TEST_F(ExporterTest, AFailedOrLateMethodFailsAlone) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-t", "0.5"});

  remove_path("/etc/init.d/dsl_control");
  remove_path("/etc/board.json");
  HttpAnswer a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(sample_value(a.body, up("getDSLStatus")), 0);
  EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getDSLStatus\"}"), 4);
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 0);
  EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getBoardJSON\"}"), 9);
  EXPECT_FALSE(has_prefix_line(a.body, "kiv_dsl_")) << a.body;
  EXPECT_FALSE(has_prefix_line(a.body, "kiv_board_info")) << a.body;
  EXPECT_EQ(sample_value(a.body, up("getNetworkDevices")), 1);
  EXPECT_EQ(sample_value(a.body, "kiv_dhcp_leases{family=\"4\"}"), 3);

  // A DSL script that prints and then hangs: the plugin holds the call
  // past the exporter's deadline.
  write_file("/etc/init.d/dsl_control", "#!/bin/sh\necho 'dsl.line_state=\"UP\"'\nexec sleep 3\n",
             0755);
  a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(sample_value(a.body, up("getDSLStatus")), 0);
  EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getDSLStatus\"}"), 7);
  EXPECT_EQ(sample_value(a.body, "kiv_call_duration_seconds{method=\"getDSLStatus\"}"), 0.5);
  EXPECT_FALSE(has_prefix_line(a.body, "kiv_dsl_")) << a.body;
  EXPECT_EQ(sample_value(a.body, up("getNetworkDevices")), 1);
}

// Prometheus sends its scrape timeout; a shorter one than the exporter's
// deadline ends the calls 0.1 s before it, a longer one changes nothing.
// Each case has an exporter of its own: a call still running from an
// earlier scrape is not made again.
TEST_F(ExporterTest, TheScrapersTimeoutShortensTheDeadline) {
  write_router_fixtures();
  // Longer than the four scrapes together: each scrape's call joins the
  // run that the first one started, and every one ends at its deadline.
  write_file("/etc/init.d/dsl_control", "#!/bin/sh\nexec sleep 4\n", 0755);
  Bus bus;
  bus.start_rpcd();
  struct {
    const char *header;
    double seconds;
  } cases[] = {
      {"X-Prometheus-Scrape-Timeout-Seconds: 0.5\r\n", 0.4},
      {"X-Prometheus-Scrape-Timeout-Seconds: 10\r\n", 1},
      {"X-Prometheus-Scrape-Timeout-Seconds: soon\r\n", 1},
      {"", 1},
  };
  int port = 9740;
  for (const auto &c : cases) {
    start_exporter(bus, {"-t", "1", "-p", std::to_string(port)}, port);
    HttpAnswer a = http_request("127.0.0.1", port, "GET", "/metrics", c.header);
    ASSERT_EQ(a.status, 200) << c.header;
    EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getDSLStatus\"}"), 7) << c.header;
    EXPECT_EQ(sample_value(a.body, "kiv_call_duration_seconds{method=\"getDSLStatus\"}"), c.seconds)
        << c.header;
    port++;
  }
}

// Scrapes that arrive while one runs wait for it and get its answer: the
// methods run once.
TEST_F(ExporterTest, ConcurrentScrapesShareOne) {
  write_router_fixtures();
  write_file("/etc/init.d/dsl_control",
             "#!/bin/sh\necho x >>/tmp/dsl.calls\nsleep 0.4\necho 'dsl.line_state=\"UP\"'\n", 0755);
  remove_path("/tmp/dsl.calls");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {});
  std::vector<HttpAnswer> answers(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); i++)
    threads.emplace_back(
        [&answers, i] { answers[i] = scrape(9734, i % 2 ? "application/openmetrics-text" : ""); });
  for (auto &t : threads)
    t.join();
  for (size_t i = 0; i < answers.size(); i++) {
    ASSERT_EQ(answers[i].status, 200) << i;
    EXPECT_EQ(sample_value(answers[i].body, up("getDSLStatus")), 1) << i;
    EXPECT_EQ(answers[i].body.find("# EOF") != std::string::npos, i % 2 == 1) << i;
  }
  EXPECT_EQ(sh_out("cat /tmp/dsl.calls"), "x\n");
  // The next scrape is a scrape of its own.
  ASSERT_EQ(scrape(9734).status, 200);
  EXPECT_EQ(sh_out("cat /tmp/dsl.calls"), "x\nx\n");
}

TEST_F(ExporterTest, SettingsFromUciAndTheCommandLine) {
  write_router_fixtures();
  write_file("/etc/config/kiv-exporter",
             "config exporter 'main'\n\toption listen '127.0.0.1'\n\toption port '9800'\n"
             "\toption per_entry '1'\n\toption methods 'getDHCPLeases getBoardJSON'\n");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {}, 9800);
  HttpAnswer a = scrape(9800);
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(has_prefix_line(
      a.body, "kiv_dhcp_lease_expiry_timestamp_seconds{family=\"4\",address=\"192.168.1.20\""))
      << a.body;
  EXPECT_FALSE(has_prefix_line(a.body, "node_network_")) << a.body;
  EXPECT_TRUE(std::isnan(sample_value(a.body, up("getNetworkDevices")))) << a.body;
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1);
  // The command line wins.
  Bus second;
  start_exporter(second, {"-p", "9801", "-m", "getNetworkDevices"}, 9801);
  a = scrape(9801);
  EXPECT_EQ(sample_value(a.body, up("getNetworkDevices")), 0);  // no rpcd on that bus
  EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getNetworkDevices\"}"), 4);
  EXPECT_TRUE(std::isnan(sample_value(a.body, up("getBoardJSON"))));

  // A wrong value in the package stops the start with one line.
  write_file("/etc/config/kiv-exporter", "config exporter\n\toption port 'http'\n");
  std::string out = sh_out(shell_quote(exporter_path()) + " 2>&1; echo status $?");
  EXPECT_EQ(out, "kiv-exporter: kiv-exporter: bad port 'http' (0 to 65535)\nstatus 1\n");
  remove_path("/etc/config/kiv-exporter");
}

// A list of methods in the package; a wrong value there that the command
// line overrides stops nothing, one it does not override stops the start.
TEST_F(ExporterTest, UciListsAndWrongValuesTheCommandLineOverrides) {
  write_router_fixtures();
  write_file("/etc/config/kiv-exporter",
             "config exporter 'main'\n\tlist methods 'getBoardJSON'\n"
             "\tlist methods 'getDHCPLeases,getDSLStatus'\n\toption port 'http'\n"
             "\toption listen 'nowhere'\n\toption timeout 'soon'\n");
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-p", "9820", "-l", "127.0.0.1", "-t", "1"}, 9820);
  HttpAnswer a = scrape(9820);
  ASSERT_EQ(a.status, 200) << bus.logs();
  for (const char *m : methods) {
    std::string name = m;
    bool listed = name == "getBoardJSON" || name == "getDHCPLeases" || name == "getDSLStatus";
    if (listed)
      EXPECT_EQ(sample_value(a.body, up(m)), 1) << m;
    else
      EXPECT_TRUE(std::isnan(sample_value(a.body, up(m)))) << m;
  }
  EXPECT_EQ(bus.output_of("kiv-exporter").find("bad"), std::string::npos) << bus.logs();
  // Not overridden: each wrong value is named, and the start stops.
  std::string out = sh_out(shell_quote(exporter_path()) + " -p 9821 2>&1; echo status $?");
  EXPECT_EQ(out,
            "kiv-exporter: kiv-exporter: bad listen 'nowhere' (ADDRESS, ADDRESS:PORT or "
            "[ADDRESS]:PORT)\nkiv-exporter: kiv-exporter: bad timeout 'soon' (seconds, 0.01 to "
            "60)\nstatus 1\n");
  remove_path("/etc/config/kiv-exporter");
}

// -l ADDRESS, ADDRESS:PORT and [IPv6]:PORT; :: takes IPv4 clients too.
TEST_F(ExporterTest, ListensWhereDashLSays) {
  Bus bus;
  struct {
    std::vector<std::string> args;
    int port;
    const char *listening;  // as ss prints it
  } cases[] = {
      {{"-l", "127.0.0.1:9831"}, 9831, "127.0.0.1:9831"},
      {{"-p", "9832", "-l", "127.0.0.1"}, 9832, "127.0.0.1:9832"},
      {{"-l", "[::1]:9833"}, 9833, "[::1]:9833"},
      {{"-l", "::", "-p", "9834"}, 9834, "*:9834"},
      {{"-l", "[::]:9835"}, 9835, "*:9835"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {exporter_path(), "-s", bus.socket()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    bus.start_daemon("kiv-exporter", argv);
    bus.wait_output("kiv-exporter", "listening on");
    std::string port = std::to_string(c.port);
    EXPECT_EQ(sh_out("ss -Htln 'sport = :" + port + "' | awk '{print $4}'"),
              std::string(c.listening) + "\n")
        << c.listening;
    std::string v6 = sh_out("curl -gs -o /dev/null -w '%{http_code}' 'http://[::1]:" + port + "/'");
    EXPECT_EQ(v6, std::string(c.listening).find('.') == std::string::npos ? "200" : "000")
        << c.listening;
    if (std::string(c.listening)[0] != '[') {
      EXPECT_EQ(http_request("127.0.0.1", c.port, "GET", "/").status, 200) << c.listening;
    }
  }
  for (const char *bad : {"127.0.0.1:", "[::1]:x", "1.2.3.4:99999", "host:80", "[1.2.3.4]:80"}) {
    std::string out = sh_out(shell_quote(exporter_path()) + " -l '" + bad +
                             "' 2>&1 >/dev/null | head -1; echo status $?");
    EXPECT_EQ(out.rfind("kiv-exporter: bad address '", 0), 0u) << bad << ": " << out;
  }
  EXPECT_EQ(sh_out(shell_quote(exporter_path()) + " --version; echo status $?"),
            "kiv-exporter " KIV_EXPORTER_VERSION "\nstatus 0\n");
}

// Accept-Encoding: gzip gets the answer gzipped; q=0 refuses it.
TEST_F(ExporterTest, GzipWhenTheScraperTakesIt) {
  write_router_fixtures();
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {});
  HttpAnswer plain = scrape(9734);
  struct {
    const char *header;
    bool gzip;
  } cases[] = {
      {"Accept-Encoding: gzip\r\n", true},      {"Accept-Encoding: deflate, gzip;q=0.5\r\n", true},
      {"Accept-Encoding: *\r\n", true},         {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: identity\r\n", false},
  };
  for (const auto &c : cases) {
    HttpAnswer a = http_request("127.0.0.1", 9734, "GET", "/metrics", c.header);
    ASSERT_EQ(a.status, 200) << c.header;
    EXPECT_EQ(a.header("Content-Encoding"), c.gzip ? "gzip" : "") << c.header;
    EXPECT_EQ(a.header("Vary"), "Accept-Encoding") << c.header;
    std::string text = a.body;
    if (c.gzip) {
      write_file("/tmp/answer.gz", a.body);
      text = sh_out("gzip -dc /tmp/answer.gz");
      EXPECT_LT(a.body.size() * 3, text.size()) << c.header;
    }
    EXPECT_EQ(sample_value(text, up("getBoardJSON")), 1) << c.header;
    EXPECT_EQ(text.substr(0, 40), plain.body.substr(0, 40)) << c.header;
  }
}

// The answer stays within its limit: the method whose series would pass
// it is left out whole and reported down; the others stay.
TEST_F(ExporterTest, TheAnswerStaysWithinItsLimit) {
  write_router_fixtures();
  std::string leases;
  long now = static_cast<long>(time(nullptr));
  for (int i = 0; i < 2000; i++)
    leases += std::to_string(now + 3600) + " 02:00:00:00:" + std::to_string(10 + i / 90) + ":" +
              std::to_string(10 + i % 90) + " 10.1." + std::to_string(i / 250) + "." +
              std::to_string(i % 250) + " host-" + std::to_string(i) + " *\n";
  write_file("/tmp/dhcp.leases", leases);
  Bus bus;
  bus.start_rpcd();
  start_exporter(bus, {"-e", "-b", "65536"});
  HttpAnswer a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  EXPECT_LE(a.body.size(), 65536u);
  EXPECT_EQ(sample_value(a.body, up("getDHCPLeases")), 0) << a.body;
  EXPECT_EQ(sample_value(a.body, "kiv_status{method=\"getDHCPLeases\"}"), 0);
  EXPECT_FALSE(has_prefix_line(a.body, "kiv_dhcp_")) << a.body;
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1);
  EXPECT_EQ(sample_value(a.body, up("getNetworkDevices")), 1);
  // Without the per-lease series the count fits.
  Bus second;
  start_exporter(second, {"-s", bus.socket(), "-p", "9735", "-b", "65536"}, 9735);
  a = scrape(9735);
  EXPECT_EQ(sample_value(a.body, up("getDHCPLeases")), 1);
  EXPECT_EQ(sample_value(a.body, "kiv_dhcp_leases{family=\"4\"}"), 2000);
}

TEST_F(ExporterTest, HttpAnswersOnlyGetOfMetrics) {
  Bus bus;
  start_exporter(bus, {});
  struct {
    const char *method, *path;
    int status;
  } cases[] = {
      {"GET", "/", 200},         {"GET", "/metric", 404}, {"GET", "/metrics/x", 404},
      {"POST", "/metrics", 405}, {"DELETE", "/", 405},    {"HEAD", "/metrics", 200},
  };
  for (const auto &c : cases)
    EXPECT_EQ(http_request("127.0.0.1", 9734, c.method, c.path).status, c.status)
        << c.method << " " << c.path;
  // Loopback only by default.
  std::string listening = sh_out("ss -Htln 'sport = :9734' | awk '{print $4}'");
  EXPECT_EQ(listening, "127.0.0.1:9734\n");
}

// Without kiv-rpc, or without the bus, every method is down and the
// scrape still answers; once they are back, so are the series.
TEST_F(ExporterTest, TheBusGoingAndComingBack) {
  write_router_fixtures();
  Bus bus;
  start_exporter(bus, {});
  HttpAnswer a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  for (const char *m : methods) {
    EXPECT_EQ(sample_value(a.body, up(m)), 0) << m;
    EXPECT_EQ(sample_value(a.body, std::string("kiv_status{method=\"") + m + "\"}"), 4) << m;
  }
  bus.start_rpcd();
  a = scrape(9734);
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1) << a.body;

  bus.stop_rpcd();
  bus.stop_ubusd();
  a = scrape(9734);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 0) << a.body;
  bus.start_ubusd();
  bus.start_rpcd();
  a = scrape(9734);
  if (sample_value(a.body, up("getBoardJSON")) != 1)
    a = scrape(9734);  // the scrape that found the bus gone may be the one that reconnects
  EXPECT_EQ(sample_value(a.body, up("getBoardJSON")), 1) << a.body;
  EXPECT_EQ(sample_value(a.body, "kiv_dhcp_leases{family=\"4\"}"), 3);
}

}  // namespace
}  // namespace kiv::test

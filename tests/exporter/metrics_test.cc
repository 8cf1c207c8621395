// The renderers of the six methods' answers: which families and series
// each answer gives, what a missing or mistyped field leaves out, and that
// every answer is well-formed in both formats.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
}

#include "exporter/metrics.h"
#include "exporter/system.h"

namespace {

// A data reply as the bus hands it over, from JSON.
struct Msg {
  // The buffer is initialised before the parse, so it stays usable when the JSON is bad; ok then
  // tells the test that the message does not hold what the text says.
  explicit Msg(const std::string &json) {
    blob_buf_init(&b, 0);
    ok = blobmsg_add_json_from_string(&b, json.c_str());
  }
  // Starts an empty message for a test that adds its own fields and so picks their blobmsg types
  // itself, where JSON would leave that choice to the parser. ok stays true, as nothing is parsed.
  Msg() { blob_buf_init(&b, 0); }
  // The buffer belongs to this object alone: hand head() around and not the Msg, since a
  // member-wise copy would free the same memory twice.
  ~Msg() { blob_buf_free(&b); }
  // Ask for the head anew after adding fields: the buffer may be reallocated as it grows, which
  // moves the head and leaves an older pointer dangling.
  blob_attr *head() { return b.head; }
  // Must start zeroed, because blob_buf_init keeps a buffer or grow hook that it finds already set
  // and would otherwise take stray memory for one.
  blob_buf b = {};
  bool ok = true;
};

// Runs one renderer on a reply and gives its text as a string. The defaults stand for a plain
// scrape: text format, no series per lease or host, a clock at 0, and -1 for the folder
// descriptor, which means that no sysfs is at hand.
std::string render(metrics_method m, blob_attr *msg, expo_format f = expo_format::text,
                   bool per_entry = false, double now = 0, int sysfs_net_fd = -1) {
  expo_buf buf;
  // The limit is 16 MiB, far above what these replies render to, so that a missing series in a
  // test comes from the renderer and not from a full buffer.
  expo_buf_init(&buf, 1 << 24);
  expo_writer w = {&buf, f};
  metrics_render(&w, m, msg, metrics_options{per_entry, now, sysfs_net_fd});
  // The data pointer can be null when nothing was written, and a string must not be built from
  // that. The copy is made by length, so a stray NUL would stay visible, and before the buffer is
  // freed.
  std::string s = buf.data ? std::string(buf.data, buf.len) : "";
  expo_buf_free(&buf);
  return s;
}

// The sample lines of one metric name, without HELP and TYPE.
std::vector<std::string> samples(const std::string &text, const std::string &name) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  // The character after the name has to be the opening brace or the space before the value. Asking
  // for kiv_hosts thus does not also return the kiv_hosts_named lines, which share the prefix.
  while (std::getline(in, line))
    if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0)
      out.push_back(line);
  return out;
}

// Every sample belongs to the family declared last, each family comes
// once, with HELP before TYPE; OpenMetrics samples carry their type's
// suffix. What Prometheus's parsers reject, this rejects too.
void expect_well_formed(const std::string &text, expo_format f) {
  // Holds the families declared so far, to catch one that is split in two or declared again
  // further down.
  std::set<std::string> seen;
  // These carry over from line to line: help_of is the name in the latest HELP line, family and
  // type come from the latest TYPE line. A sample ahead of the first TYPE meets an empty family
  // and fails the name check.
  std::string family, type, help_of;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // An ASSERT in this helper ends the helper and not the test that called it. It stands first
    // because the checks below look at line[0].
    ASSERT_FALSE(line.empty());
    if (line.rfind("# HELP ", 0) == 0) {
      // Takes the word after the seven characters of the prefix: "# HELP kiv_up text" gives
      // "kiv_up". With no text after the name, find returns npos and the count runs to the end of
      // the line, which still gives the name.
      help_of = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      t >> family >> type;
      EXPECT_EQ(help_of, family) << line;
      // insert reports false in second when the name was there before, so this both records the
      // family and rejects a repeat.
      EXPECT_TRUE(seen.insert(family).second) << "family twice: " << family;
      // The text format has no info type, so such a family has to be declared there as a gauge or
      // counter; OpenMetrics may call it info.
      if (f == expo_format::text) {
        EXPECT_TRUE(type == "counter" || type == "gauge") << line;
      } else {
        EXPECT_TRUE(type == "counter" || type == "gauge" || type == "info") << line;
      }
      continue;
    }
    // Comments other than HELP and TYPE fail here, "# EOF" included, so the text passed in must be
    // a piece of an answer without its end marker.
    ASSERT_NE(line[0], '#') << line;
    std::string name = line.substr(0, line.find_first_of("{ "));
    // In OpenMetrics the declared family lacks the suffix that its samples carry: "# TYPE
    // kiv_board info" is followed by kiv_board_info{...}. In the text format both names are the
    // same, so want stays the bare family.
    std::string want = family;
    if (f == expo_format::openmetrics && type == "counter")
      want += "_total";
    if (f == expo_format::openmetrics && type == "info")
      want += "_info";
    EXPECT_EQ(name, want) << line;
    // Here the sample has just been matched with its family, so this asks that the declared name
    // itself ends in _total, unlike in OpenMetrics.
    if (f == expo_format::text && type == "counter") {
      EXPECT_EQ(name.substr(name.size() - 6), "_total") << line;
    }
  }
}

// Three devices of falling completeness: lan1 has the full set and a bridge as master, lo has one
// counter, and the third has no stats, type or address. The quote in the third name has to be
// escaped in labels, and lan1's upper-case address has to come out in lower case. The truncation
// test at the end cuts this same reply.
const char *const netdev_json = R"({
  "lan1": {"name": "lan1", "master": "br-lan", "up": true, "mtu": 1500, "qlen": 1000,
           "mac": "02:4A:11:30:00:03", "type": 1, "ifindex": 3,
           "stats": {"rx_bytes": 266, "tx_bytes": 360, "rx_packets": 3, "tx_packets": 4,
                     "rx_errors": 0, "tx_errors": 1, "rx_dropped": 2, "tx_dropped": 0,
                     "multicast": 5, "collisions": 0}},
  "lo": {"name": "lo", "up": true, "mtu": 65536, "type": 772, "stats": {"rx_bytes": 9}},
  "we\"ird": {"name": "we\"ird", "up": false, "mtu": 1280}
})";

// A /sys/class/net of files under the working folder (the build tree):
// lan1 with the attributes node_exporter reads, lo with a few, we"ird
// without a folder; opened as the renderer takes it.
struct SysfsTree {
  // Writes the tree afresh and then opens it. Keep the object alive for as long as renders use fd,
  // since its destructor closes the descriptor and removes the files.
  SysfsTree() {
    // The path is relative and fixed, so there is room for one such tree at a time in a working
    // folder.
    dir = "netclass-fixture";
    // Clears what a run that was killed before its destructor may have left, so that an old
    // attribute cannot add a series.
    std::system(("rm -rf " + dir).c_str());
    // Values end in a newline as sysfs writes them, which the renderer has to strip from labels.
    // What is left out matters too: no device has a dormant file, so that family must vanish, and
    // lo has no speed, flags or duplex.
    const std::pair<const char *, const char *> files[] = {
        {"lan1/operstate", "up\n"},
        {"lan1/address", "02:4a:11:30:00:03\n"},
        {"lan1/broadcast", "ff:ff:ff:ff:ff:ff\n"},
        {"lan1/duplex", "full\n"},
        {"lan1/ifalias", "uplink \"A\"\n"},
        {"lan1/carrier", "1\n"},
        {"lan1/carrier_changes", "3\n"},
        {"lan1/carrier_up_count", "2\n"},
        {"lan1/carrier_down_count", "1\n"},
        {"lan1/speed", "1000\n"},
        {"lan1/flags", "0x1003\n"},
        {"lan1/dev_id", "0x0\n"},
        {"lan1/iflink", "3\n"},
        {"lan1/statistics/rx_fifo_errors", "18446744073709551615\n"},
        {"lan1/statistics/tx_carrier_errors", "4\n"},
        {"lan1/statistics/rx_nohandler", "nan\n"},  // not a number: left out
        {"lo/operstate", "unknown\n"},
        {"lo/address", "00:00:00:00:00:00\n"},
        {"lo/carrier", "1\n"},
        {"lo/statistics/rx_fifo_errors", "0\n"},
    };
    for (const auto &f : files) {
      std::string path = dir + "/" + f.first;
      // Makes the folder part of the path, up to the last slash: for
      // lan1/statistics/rx_fifo_errors that is netclass-fixture/lan1/statistics. With -p a folder
      // made for an earlier file is no error.
      std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
      FILE *out = std::fopen(path.c_str(), "w");
      std::fputs(f.second, out);
      std::fclose(out);
    }
    // The renderer takes a descriptor of the folder and not its path. If the open fails this is
    // negative, which a render would take for a missing sysfs, so the device test asserts it
    // first.
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // Also runs when an ASSERT returns early from the test, so a failed test leaves no tree behind.
  ~SysfsTree() {
    close(fd);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir;
  int fd;
};

// Joins two sources: byte, packet and error counts, MTU, queue length, index and type come from
// the reply, while state, carrier, speed, flags and the fifo and carrier error counts come from
// the sysfs tree.
TEST(Metrics, NetworkDevicesUseTheNodeExporterNames) {
  Msg m(netdev_json);
  ASSERT_TRUE(m.ok);
  SysfsTree sys;
  ASSERT_GE(sys.fd, 0);
  std::string t = render(metrics_network_devices, m.head(), expo_format::text, false, 0, sys.fd);
  // Lists the exact sample lines per family, with an empty list for a family that must have none.
  // Two values are converted: a speed of 1000 Mbit/s is 1000 * 1000000 / 8 = 125000000 bytes per
  // second, and the flags 0x1003 are 4096 + 3 = 4099.
  struct {
    const char *name;
    std::vector<std::string> lines;
  } cases[] = {
      // The loopback device has no netdev counters, as with node_exporter.
      {"node_network_receive_bytes_total",
       {"node_network_receive_bytes_total{device=\"lan1\"} 266"}},
      {"node_network_transmit_bytes_total",
       {"node_network_transmit_bytes_total{device=\"lan1\"} 360"}},
      {"node_network_receive_packets_total",
       {"node_network_receive_packets_total{device=\"lan1\"} 3"}},
      {"node_network_transmit_packets_total",
       {"node_network_transmit_packets_total{device=\"lan1\"} 4"}},
      {"node_network_receive_errs_total", {"node_network_receive_errs_total{device=\"lan1\"} 0"}},
      {"node_network_transmit_errs_total", {"node_network_transmit_errs_total{device=\"lan1\"} 1"}},
      {"node_network_receive_drop_total", {"node_network_receive_drop_total{device=\"lan1\"} 2"}},
      {"node_network_transmit_drop_total", {"node_network_transmit_drop_total{device=\"lan1\"} 0"}},
      {"node_network_receive_multicast_total",
       {"node_network_receive_multicast_total{device=\"lan1\"} 5"}},
      {"node_network_transmit_colls_total",
       {"node_network_transmit_colls_total{device=\"lan1\"} 0"}},
      {"node_network_receive_fifo_total",
       {"node_network_receive_fifo_total{device=\"lan1\"} 18446744073709551615"}},
      {"node_network_transmit_carrier_total",
       {"node_network_transmit_carrier_total{device=\"lan1\"} 4"}},
      {"node_network_receive_nohandler_total", {}},
      // Only the operstate "up" is up: lo's "unknown" is not.
      {"node_network_up",
       {"node_network_up{device=\"lan1\"} 1", "node_network_up{device=\"lo\"} 0"}},
      {"node_network_mtu_bytes",
       {"node_network_mtu_bytes{device=\"lan1\"} 1500",
        "node_network_mtu_bytes{device=\"lo\"} 65536",
        "node_network_mtu_bytes{device=\"we\\\"ird\"} 1280"}},
      {"node_network_transmit_queue_length",
       {"node_network_transmit_queue_length{device=\"lan1\"} 1000"}},
      {"node_network_iface_id", {"node_network_iface_id{device=\"lan1\"} 3"}},
      {"node_network_protocol_type",
       {"node_network_protocol_type{device=\"lan1\"} 1",
        "node_network_protocol_type{device=\"lo\"} 772"}},
      {"node_network_carrier",
       {"node_network_carrier{device=\"lan1\"} 1", "node_network_carrier{device=\"lo\"} 1"}},
      {"node_network_carrier_changes_total",
       {"node_network_carrier_changes_total{device=\"lan1\"} 3"}},
      {"node_network_carrier_up_changes_total",
       {"node_network_carrier_up_changes_total{device=\"lan1\"} 2"}},
      {"node_network_carrier_down_changes_total",
       {"node_network_carrier_down_changes_total{device=\"lan1\"} 1"}},
      // Mbit/s in bytes per second; a device without a speed has none.
      {"node_network_speed_bytes", {"node_network_speed_bytes{device=\"lan1\"} 125000000"}},
      {"node_network_flags", {"node_network_flags{device=\"lan1\"} 4099"}},
      {"node_network_device_id", {"node_network_device_id{device=\"lan1\"} 0"}},
      {"node_network_iface_link", {"node_network_iface_link{device=\"lan1\"} 3"}},
      {"node_network_dormant", {}},
      {"node_network_info",
       {"node_network_info{address=\"02:4a:11:30:00:03\",broadcast=\"ff:ff:ff:ff:ff:ff\","
        "device=\"lan1\",duplex=\"full\",ifalias=\"uplink \\\"A\\\"\",operstate=\"up\"} 1",
        "node_network_info{address=\"00:00:00:00:00:00\",broadcast=\"\",device=\"lo\",duplex=\"\","
        "ifalias=\"\",operstate=\"unknown\"} 1",
        // Without sysfs: the plugin's address, else none, and no state.
        "node_network_info{address=\"00:00:00:00:00:00\",broadcast=\"\",device=\"we\\\"ird\","
        "duplex=\"\",ifalias=\"\",operstate=\"unknown\"} 1"}},
      {"kiv_network_port_info", {"kiv_network_port_info{device=\"lan1\",master=\"br-lan\"} 1"}},
  };
  // Whole lists are compared, so an extra series, a missing one or a changed order fails as much
  // as a wrong value. The full text is printed on failure.
  for (const auto &c : cases)
    EXPECT_EQ(samples(t, c.name), c.lines) << c.name << "\n" << t;
  // The types are checked on the TYPE lines because samples() drops these. In the text format the
  // counter's declared name keeps its _total.
  EXPECT_NE(t.find("# TYPE node_network_receive_bytes_total counter\n"), std::string::npos);
  EXPECT_NE(t.find("# TYPE node_network_carrier_changes_total counter\n"), std::string::npos);
  EXPECT_NE(t.find("# TYPE node_network_up gauge\n"), std::string::npos);
  // A family without samples is left out whole.
  EXPECT_EQ(t.find("node_network_dormant"), std::string::npos);
  // Rendered again for each format, with sysfs, so that the families read from files are checked
  // for form as well.
  for (expo_format f : {expo_format::text, expo_format::openmetrics})
    expect_well_formed(render(metrics_network_devices, m.head(), f, false, 0, sys.fd), f);
  // Without sysfs the plugin's address stands, in lower case.
  EXPECT_EQ(samples(render(metrics_network_devices, m.head()), "node_network_info")[0],
            "node_network_info{address=\"02:4a:11:30:00:03\",broadcast=\"\",device=\"lan1\","
            "duplex=\"\",ifalias=\"\",operstate=\"unknown\"} 1");
}

// A device name that is no folder name is never a path below sysfs.
TEST(Metrics, DeviceNamesStayBelowSysfs) {
  SysfsTree sys;
  // The first name stands in the "name" field and the other two only as table keys, so both ways
  // by which a device gets its name are covered.
  Msg m(R"({"../lan1": {"name": "../lan1", "mtu": 1}, "lan1/..": {"mtu": 2}, "..": {"mtu": 3}})");
  std::string t = render(metrics_network_devices, m.head(), expo_format::text, false, 0, sys.fd);
  // Both families are read from sysfs, so having no samples shows that no file was taken through
  // these names.
  EXPECT_TRUE(samples(t, "node_network_up").empty()) << t;
  EXPECT_TRUE(samples(t, "node_network_carrier").empty()) << t;
  // The MTU comes from the reply itself, so the three devices are still reported; their names only
  // bar them from the sysfs lookup.
  EXPECT_EQ(samples(t, "node_network_mtu_bytes").size(), 3u) << t;
}

// The plugin sends the device counters as 64-bit fields; they pass 2^53.
TEST(Metrics, DeviceCountersKeepAll64Bits) {
  // Built by hand so that the counters are surely 64-bit fields and one field can be a string
  // where a number belongs.
  Msg m;
  // Opening a table returns a cookie that its close needs, and tables must be closed innermost
  // first: stats, then the device.
  void *dev = blobmsg_open_table(&m.b, "wan");
  void *stats = blobmsg_open_table(&m.b, "stats");
  // This is 2^64 - 1, the largest value the field holds; read as a signed number it would come out
  // as -1.
  blobmsg_add_u64(&m.b, "rx_bytes", 18446744073709551615ull);
  // This is 2^53 + 1, the first whole number that a double cannot hold. A detour through a double
  // would print 9007199254740992, so the last digit shows whether the value stayed an integer.
  blobmsg_add_u64(&m.b, "tx_bytes", 9007199254740993ull);
  blobmsg_add_string(&m.b, "rx_packets", "12");  // not a number: left out
  blobmsg_close_table(&m.b, stats);
  blobmsg_close_table(&m.b, dev);
  std::string t = render(metrics_network_devices, m.head());
  EXPECT_EQ(samples(t, "node_network_receive_bytes_total"),
            std::vector<std::string>{
                "node_network_receive_bytes_total{device=\"wan\"} 18446744073709551615"});
  EXPECT_EQ(samples(t, "node_network_transmit_bytes_total"),
            std::vector<std::string>{
                "node_network_transmit_bytes_total{device=\"wan\"} 9007199254740993"});
  EXPECT_TRUE(samples(t, "node_network_receive_packets_total").empty());
  // The device's table key names it when it has no "name".
  EXPECT_EQ(samples(t, "node_network_info"),
            std::vector<std::string>{
                "node_network_info{address=\"00:00:00:00:00:00\",broadcast=\"\",device=\"wan\","
                "duplex=\"\",ifalias=\"\",operstate=\"unknown\"} 1"});
  // The device has no master, and a port series is given just for devices that belong to one.
  EXPECT_TRUE(samples(t, "kiv_network_port_info").empty());
}

TEST(Metrics, WirelessInterfacesBySignalRateAndNames) {
  // In a raw string the escapes reach the JSON parser untouched, which turns them into an accented
  // letter, quotes and a real newline in the SSID. The second interface has no ifname and must
  // give no series; the third has a quality_max of 0, by which nothing may be divided.
  Msg m(R"({
    "radio0": {"up": true, "interfaces": [
      {"ifname": "wlan0", "config": {"mode": "ap", "ssid": "conf"}, "stations": [{}, {}],
       "iwinfo": {"signal": -41, "noise": -92, "bitrate": 144400, "quality": 35, "quality_max": 70,
                  "channel": 6, "frequency": 2437, "txpower": 20, "mode": "Master",
                  "ssid": "caf\u00e9 \"net\"\n2", "bssid": "02:C0:FF:EE:00:01"}},
      {"section": "no_ifname"},
      {"ifname": "wlan0-1", "config": {"mode": "sta", "ssid": "up"}, "iwinfo": {"quality": 3, "quality_max": 0}}
    ]},
    "radio1": {"up": false, "interfaces": []}
  })");
  ASSERT_TRUE(m.ok);
  std::string t = render(metrics_wireless_devices, m.head());
  // Units are converted to base units: 144400 kbit/s * 1000 / 8 = 18050000 bytes per second, 2437
  // MHz = 2437000000 Hz, and a quality of 35 out of 70 = 0.5. The SSID and mode from iwinfo win
  // over the configuration's "conf" and "ap". The interface without a stations list has no station
  // count, rather than 0.
  struct {
    const char *name;
    std::vector<std::string> lines;
  } cases[] = {
      {"kiv_wireless_radio_up",
       {"kiv_wireless_radio_up{radio=\"radio0\"} 1", "kiv_wireless_radio_up{radio=\"radio1\"} 0"}},
      {"kiv_wireless_signal_dbm",
       {"kiv_wireless_signal_dbm{device=\"wlan0\",radio=\"radio0\"} -41"}},
      {"kiv_wireless_noise_dbm", {"kiv_wireless_noise_dbm{device=\"wlan0\",radio=\"radio0\"} -92"}},
      {"kiv_wireless_bitrate_bytes_per_second",
       {"kiv_wireless_bitrate_bytes_per_second{device=\"wlan0\",radio=\"radio0\"} 18050000"}},
      {"kiv_wireless_channel", {"kiv_wireless_channel{device=\"wlan0\",radio=\"radio0\"} 6"}},
      {"kiv_wireless_frequency_hertz",
       {"kiv_wireless_frequency_hertz{device=\"wlan0\",radio=\"radio0\"} 2437000000"}},
      {"kiv_wireless_txpower_dbm",
       {"kiv_wireless_txpower_dbm{device=\"wlan0\",radio=\"radio0\"} 20"}},
      // No quality_max: no ratio.
      {"kiv_wireless_quality_ratio",
       {"kiv_wireless_quality_ratio{device=\"wlan0\",radio=\"radio0\"} 0.5"}},
      {"kiv_wireless_stations", {"kiv_wireless_stations{device=\"wlan0\",radio=\"radio0\"} 2"}},
      {"kiv_wireless_info",
       {"kiv_wireless_info{device=\"wlan0\",radio=\"radio0\",ssid=\"caf\xc3\xa9 \\\"net\\\"\\n2\","
        "mode=\"Master\",bssid=\"02:c0:ff:ee:00:01\"} 1",
        // Without iwinfo's names, the configuration's.
        "kiv_wireless_info{device=\"wlan0-1\",radio=\"radio0\",ssid=\"up\",mode=\"sta\",bssid=\"\"}"
        " 1"}},
  };
  // The third interface appears in the info family alone, so the other lists also check that its
  // missing figures are left out and not given as 0.
  for (const auto &c : cases)
    EXPECT_EQ(samples(t, c.name), c.lines) << c.name << "\n" << t;
  for (expo_format f : {expo_format::text, expo_format::openmetrics})
    expect_well_formed(render(metrics_wireless_devices, m.head(), f), f);
}

// The second lease has false for expires, a lease without an end, and no hostname. The IPv6 lease
// has a DUID but no MAC address or hostname, so these labels have to come out empty.
const char *const leases_json = R"({
  "dhcp_leases": [
    {"expires": 43000, "hostname": "mac\"book", "macaddr": "98:5A:EB:12:34:56", "ipaddr": "192.168.1.100"},
    {"expires": false, "macaddr": "3C:2A:F4:44:55:66", "ipaddr": "192.168.1.20"}
  ],
  "dhcp6_leases": [
    {"expires": 600, "duid": "00020000ab11f3c9a4d2e8b1", "ip6addr": "fd4a:1130::77"}
  ]
})";

TEST(Metrics, LeasesCountedPerFamilyAndListedOnlyWhenAsked) {
  Msg m(leases_json);
  ASSERT_TRUE(m.ok);
  std::string t = render(metrics_dhcp_leases, m.head());
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas between the braces.
  EXPECT_EQ(samples(t, "kiv_dhcp_leases"),
            (std::vector<std::string>{"kiv_dhcp_leases{family=\"4\"} 2",
                                      "kiv_dhcp_leases{family=\"6\"} 1"}));
  // Searches the whole text and not the samples, so that a HELP or TYPE line left without samples
  // would fail too.
  EXPECT_EQ(t.find("kiv_dhcp_lease_expiry"), std::string::npos) << t;

  // Ends as times (the scrape's now plus the seconds left, which the
  // plugin gives), so that a lease's series stays flat.
  t = render(metrics_dhcp_leases, m.head(), expo_format::text, true, 1700000000.75);
  // With now at 1700000000.75 and 43000 seconds left the end is 1700043000.75, given as
  // 1700043000: the fraction is dropped, so scrapes within the same second agree. A lease without
  // an end gives +Inf, which sorts after every real time.
  EXPECT_EQ(samples(t, "kiv_dhcp_lease_expiry_timestamp_seconds"),
            (std::vector<std::string>{
                "kiv_dhcp_lease_expiry_timestamp_seconds{family=\"4\",address=\"192.168.1.100\","
                "macaddr=\"98:5a:eb:12:34:56\",hostname=\"mac\\\"book\"} 1700043000",
                "kiv_dhcp_lease_expiry_timestamp_seconds{family=\"4\",address=\"192.168.1.20\","
                "macaddr=\"3c:2a:f4:44:55:66\",hostname=\"\"} +Inf",
                "kiv_dhcp_lease_expiry_timestamp_seconds{family=\"6\",address=\"fd4a:1130::77\","
                "macaddr=\"\",hostname=\"\"} 1700000600"}));
  for (expo_format f : {expo_format::text, expo_format::openmetrics})
    expect_well_formed(render(metrics_dhcp_leases, m.head(), f, true), f);

  // An empty list is a count of 0, while a list the reply lacks gives no series: the expected
  // result has family 4 and no family 6.
  Msg only4(R"({"dhcp_leases": []})");
  EXPECT_EQ(samples(render(metrics_dhcp_leases, only4.head()), "kiv_dhcp_leases"),
            std::vector<std::string>{"kiv_dhcp_leases{family=\"4\"} 0"});
}

TEST(Metrics, HostsCountedAndListedOnlyWhenAsked) {
  // The table keys are the MAC addresses, in upper case here and in lower case in the labels. The
  // second host has neither a name nor an IPv6 address, which sets the named count apart from the
  // total.
  Msg m(R"({"00:11:32:0A:0B:0C": {"ipv4": "192.168.1.30", "ipv6": "fe80::1", "name": "phone"},
            "6C:4D:73:9E:10:2F": {"ipv4": "192.168.1.187"}})");
  std::string t = render(metrics_host_hints, m.head());
  EXPECT_EQ(samples(t, "kiv_hosts"), std::vector<std::string>{"kiv_hosts 2"});
  EXPECT_EQ(samples(t, "kiv_hosts_named"), std::vector<std::string>{"kiv_hosts_named 1"});
  // A name and address per host would make many series, so without per_entry even the family's
  // declaration must be absent.
  EXPECT_EQ(t.find("kiv_host_info"), std::string::npos);
  t = render(metrics_host_hints, m.head(), expo_format::text, true);
  // Fields that a host lacks become empty labels, so that the series of this family share one set
  // of label names.
  EXPECT_EQ(samples(t, "kiv_host_info"),
            (std::vector<std::string>{"kiv_host_info{macaddr=\"00:11:32:0a:0b:0c\",ipv4=\"192.168."
                                      "1.30\",ipv6=\"fe80::1\",name=\"phone\"} 1",
                                      "kiv_host_info{macaddr=\"6c:4d:73:9e:10:2f\",ipv4=\"192.168."
                                      "1.187\",ipv6=\"\",name=\"\"} 1"}));
  for (expo_format f : {expo_format::text, expo_format::openmetrics})
    expect_well_formed(render(metrics_host_hints, m.head(), f, true), f);
  // An empty reply is a valid answer with no hosts in it, so the count is there with 0 rather than
  // left out.
  Msg none("{}");
  EXPECT_EQ(samples(render(metrics_host_hints, none.head()), "kiv_hosts"),
            std::vector<std::string>{"kiv_hosts 0"});
}

TEST(Metrics, BoardAsOneInfoSeries) {
  Msg m(R"({"model": {"id": "acme,ar300-v2", "name": "ACME AR300 v2"},
            "system": {"hostname": "ar300", "compat_version": "1.1"}})");
  EXPECT_EQ(
      samples(render(metrics_board_json, m.head()), "kiv_board_info"),
      std::vector<std::string>{"kiv_board_info{model=\"ACME AR300 v2\",model_id=\"acme,ar300-v2\","
                               "hostname=\"ar300\",compat_version=\"1.1\"} 1"});
  // As an OpenMetrics info the family is declared without its suffix, kiv_board, though the sample
  // is still called kiv_board_info.
  std::string om = render(metrics_board_json, m.head(), expo_format::openmetrics);
  EXPECT_NE(om.find("# TYPE kiv_board info\n"), std::string::npos) << om;
  // A string where a table belongs is treated like a missing table: the labels go empty, and the
  // series itself stays with the value 1.
  Msg bare(R"({"model": "not a table"})");
  EXPECT_EQ(samples(render(metrics_board_json, bare.head()), "kiv_board_info"),
            std::vector<std::string>{
                "kiv_board_info{model=\"\",model_id=\"\",hostname=\"\",compat_version=\"\"} 1"});
}

TEST(Metrics, DslLineRatesMarginsAndErrors) {
  // The delimiter j is needed because the text holds a closing parenthesis followed by a quote, in
  // "G.993.2 (VDSL2)", which would end a plain raw string there. The error fields mix good
  // counters with ones of the wrong type or range.
  Msg m(
      R"j({"line_state": "UP", "line_mode_s": "G.993.2 (VDSL2)", "annex_s": "B", "profile_s": "17a",
            "line_uptime": 86421, "data_rate_down": 109999000, "data_rate_up": 39999000,
            "max_data_rate_down": 136588000, "noise_margin_down": 8.9, "noise_margin_up": 11,
            "line_attenuation_down": 12, "signal_attenuation_down": 12, "actatp_up": 14,
            "interleave_depth_down": 1, "errors_fecn": 0, "errors_crc_p": 7, "errors_": 1,
            "errors_es": "3", "errors_ses": 2, "errors_uasf": 40, "errors_lossn": 1,
            "errors_lofs": 0, "errors_esx": 5, "errors_crc_n": 1e30, "errors_hec_n": -1.5,
            "power_state_num": 0})j");
  std::string t = render(metrics_dsl_status, m.head());
  // Rates go from bits to bytes per second: 109999000 / 8 = 13749875 down and 39999000 / 8 =
  // 4999875 up. A direction that the reply lacks has no series, as with the upward maximum rate.
  // The kind is matched whole: esx counts as an event although its name begins like es, which is a
  // count of seconds.
  struct {
    const char *name;
    std::vector<std::string> lines;
  } cases[] = {
      {"kiv_dsl_up", {"kiv_dsl_up 1"}},
      {"kiv_dsl_line_uptime_seconds", {"kiv_dsl_line_uptime_seconds 86421"}},
      {"kiv_dsl_data_rate_bytes_per_second",
       {"kiv_dsl_data_rate_bytes_per_second{direction=\"down\"} 13749875",
        "kiv_dsl_data_rate_bytes_per_second{direction=\"up\"} 4999875"}},
      {"kiv_dsl_max_data_rate_bytes_per_second",
       {"kiv_dsl_max_data_rate_bytes_per_second{direction=\"down\"} 17073500"}},
      {"kiv_dsl_noise_margin_db",
       {"kiv_dsl_noise_margin_db{direction=\"down\"} 8.9",
        "kiv_dsl_noise_margin_db{direction=\"up\"} 11"}},
      {"kiv_dsl_line_attenuation_db", {"kiv_dsl_line_attenuation_db{direction=\"down\"} 12"}},
      {"kiv_dsl_signal_attenuation_db", {"kiv_dsl_signal_attenuation_db{direction=\"down\"} 12"}},
      {"kiv_dsl_actual_tx_power_dbm", {"kiv_dsl_actual_tx_power_dbm{direction=\"up\"} 14"}},
      {"kiv_dsl_interleave_depth", {"kiv_dsl_interleave_depth{direction=\"down\"} 1"}},
      // Events apart from seconds; a text, a key with no kind, a negative
      // number or one past 2^64 is no counter.
      {"kiv_dsl_errors_total",
       {"kiv_dsl_errors_total{kind=\"fecn\"} 0", "kiv_dsl_errors_total{kind=\"crc_p\"} 7",
        "kiv_dsl_errors_total{kind=\"esx\"} 5"}},
      {"kiv_dsl_error_seconds_total",
       {"kiv_dsl_error_seconds_total{kind=\"ses\"} 2",
        "kiv_dsl_error_seconds_total{kind=\"uasf\"} 40",
        "kiv_dsl_error_seconds_total{kind=\"lossn\"} 1",
        "kiv_dsl_error_seconds_total{kind=\"lofs\"} 0"}},
      // The state as a state set, not a label of the names.
      {"kiv_dsl_line_state", {"kiv_dsl_line_state{state=\"UP\"} 1"}},
      {"kiv_dsl_info",
       {"kiv_dsl_info{line_mode=\"G.993.2 (VDSL2)\",annex=\"B\",profile=\"17a\","
        "vector=\"\",power_state=\"\",chipset=\"\",firmware_version=\"\",api_version=\"\","
        "driver_version=\"\"} 1"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(samples(t, c.name), c.lines) << c.name << "\n" << t;
  for (expo_format f : {expo_format::text, expo_format::openmetrics})
    expect_well_formed(render(metrics_dsl_status, m.head(), f), f);

  // A line that is down, and a table with nothing of a line in it.
  Msg down(R"({"line_state": "DOWN"})");
  // The up gauge needs no other field than line_state; anything that is not up gives 0 and not a
  // missing series.
  EXPECT_EQ(samples(render(metrics_dsl_status, down.head()), "kiv_dsl_up"),
            std::vector<std::string>{"kiv_dsl_up 0"});
  EXPECT_EQ(samples(render(metrics_dsl_status, down.head()), "kiv_dsl_line_state"),
            std::vector<std::string>{"kiv_dsl_line_state{state=\"DOWN\"} 1"});
  // With no line_state at all the up gauge still says 0, so an alert on it works, but there is no
  // state to name and no rate or error count to give. Those families are left out rather than set
  // to 0.
  Msg empty("{}");
  std::string e = render(metrics_dsl_status, empty.head());
  EXPECT_EQ(samples(e, "kiv_dsl_up"), std::vector<std::string>{"kiv_dsl_up 0"});
  EXPECT_EQ(e.find("kiv_dsl_data_rate"), std::string::npos);
  EXPECT_EQ(e.find("kiv_dsl_errors_total"), std::string::npos);
  EXPECT_EQ(e.find("kiv_dsl_line_state"), std::string::npos);
}

// A method's up gauge, status, duration and failures; methods not called
// are absent.
TEST(Metrics, OutcomesOfTheCalledMethods) {
  // Zeroed, so a method not set below, such as the wireless one, counts as not called and must be
  // absent from the results.
  metrics_outcome o[metrics_method_count] = {};
  // Going by the results expected below, the values are in order: called, succeeded, fitted into
  // the answer, status, duration in seconds and failures so far.
  o[metrics_network_devices] = {true, true, true, 0, 0.25, 0};
  o[metrics_dsl_status] = {true, false, true, 4, 0.5, 3};
  o[metrics_board_json] = {true, true, false, 0, 0.125, 0};  // did not fit
  o[metrics_host_hints] = {true, false, true, 7, 2, 1};      // past the deadline
  // Has five failures on record and still gives no series, because the first value decides whether
  // a method is shown.
  o[metrics_dhcp_leases] = {false, false, true, 0, 0, 5};    // not called this time
  expo_buf buf;
  expo_buf_init(&buf, 1 << 20);
  expo_writer w = {&buf, expo_format::text};
  metrics_render_outcomes(&w, o, 1.5);
  std::string t(buf.data, buf.len);
  expo_buf_free(&buf);
  // Up needs both success and a reply that fitted: the board's call succeeded, yet it shows 0. The
  // series do not follow the order of the assignments above.
  EXPECT_EQ(samples(t, "kiv_up"),
            (std::vector<std::string>{
                "kiv_up{method=\"getNetworkDevices\"} 1", "kiv_up{method=\"getHostHints\"} 0",
                "kiv_up{method=\"getBoardJSON\"} 0", "kiv_up{method=\"getDSLStatus\"} 0"}));
  // The status tells the causes of a 0 apart: the board has status 0 and did not fit, while the
  // host hints with 7 and the DSL line with 4 failed in the call.
  EXPECT_EQ(
      samples(t, "kiv_status"),
      (std::vector<std::string>{
          "kiv_status{method=\"getNetworkDevices\"} 0", "kiv_status{method=\"getHostHints\"} 7",
          "kiv_status{method=\"getBoardJSON\"} 0", "kiv_status{method=\"getDSLStatus\"} 4"}));
  EXPECT_EQ(
      samples(t, "kiv_call_duration_seconds"),
      (std::vector<std::string>{"kiv_call_duration_seconds{method=\"getNetworkDevices\"} 0.25",
                                "kiv_call_duration_seconds{method=\"getHostHints\"} 2",
                                "kiv_call_duration_seconds{method=\"getBoardJSON\"} 0.125",
                                "kiv_call_duration_seconds{method=\"getDSLStatus\"} 0.5"}));
  // The totals are printed as handed in. The board stays at 0, so an answer that did not fit is
  // not added to the failures here.
  EXPECT_EQ(samples(t, "kiv_call_failures_total"),
            (std::vector<std::string>{"kiv_call_failures_total{method=\"getNetworkDevices\"} 0",
                                      "kiv_call_failures_total{method=\"getHostHints\"} 1",
                                      "kiv_call_failures_total{method=\"getBoardJSON\"} 0",
                                      "kiv_call_failures_total{method=\"getDSLStatus\"} 3"}));
  EXPECT_EQ(samples(t, "kiv_scrape_duration_seconds"),
            std::vector<std::string>{"kiv_scrape_duration_seconds 1.5"});
  expect_well_formed(t, expo_format::text);
}

// uname(2) as node_exporter's uname collector writes it; this process's
// figures; the version.
TEST(Metrics, TheSystemAndTheProcess) {
  // Read once and then both checked and rendered. The values depend on the running process, so the
  // checks are bounds and not exact figures.
  system_process p;
  ASSERT_TRUE(system_process_read(&p));
  EXPECT_GT(p.resident_bytes, 0);
  EXPECT_GE(p.virtual_bytes, p.resident_bytes);
  // Standard input, output and error are normally open in a test process, hence at least three.
  EXPECT_GE(p.open_fds, 3);
  EXPECT_GT(p.max_fds, p.open_fds);
  // Shows that the start is a Unix time and not seconds since boot: 1.5e9 lies in 2017, while an
  // uptime of that size would be over 47 years.
  EXPECT_GT(p.start_seconds, 1.5e9);
  // time() gives whole seconds and the start may carry a fraction, so one second of slack keeps a
  // process that has just started from failing.
  EXPECT_LE(p.start_seconds, static_cast<double>(time(nullptr)) + 1);
  expo_buf buf;
  expo_buf_init(&buf, 1 << 20);
  expo_writer w = {&buf, expo_format::text};
  system_render(&w, &p, "9.9.9");
  std::string t(buf.data, buf.len);
  expo_buf_free(&buf);
  // Asks the kernel directly, so the expected line holds on whatever machine runs the test. The
  // fields are put in unescaped, which matches as long as none holds a quote, backslash or
  // newline.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(samples(t, "node_uname_info"),
            std::vector<std::string>{std::string("node_uname_info{domainname=\"") + u.domainname +
                                     "\",machine=\"" + u.machine + "\",nodename=\"" + u.nodename +
                                     "\",release=\"" + u.release + "\",sysname=\"" + u.sysname +
                                     "\",version=\"" + u.version + "\"} 1"});
  // Just the presence of one series per name is checked, as the figures themselves change from run
  // to run.
  for (const char *name : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                           "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                           "process_start_time_seconds"})
    EXPECT_EQ(samples(t, name).size(), 1u) << name << "\n" << t;
  EXPECT_EQ(samples(t, "kiv_exporter_build_info"),
            std::vector<std::string>{"kiv_exporter_build_info{version=\"9.9.9\"} 1"});
  expect_well_formed(t, expo_format::text);
}

TEST(Metrics, MethodNamesBothWays) {
  // Goes through the whole enum, so a method added without a name, or with one that the lookup
  // does not know, fails here.
  for (int m = 0; m < metrics_method_count; m++) {
    const char *n = metrics_method_name(static_cast<metrics_method>(m));
    EXPECT_EQ(metrics_method_of(n, strlen(n)), m) << n;
  }
  // The count, one past the last method, is the answer for an unknown name; a caller has to check
  // for it before using the result as an index.
  EXPECT_EQ(metrics_method_of("getDUIDHints", 12), metrics_method_count);
  // The length decides and not a terminating NUL: of these 13 characters 12 are read, which is
  // just getBoardJSON. A name can so be looked up inside a longer string.
  EXPECT_EQ(metrics_method_of("getBoardJSONx", 12), metrics_board_json);
  // Eleven characters give getBoardJSO; a mere beginning of a method's name must not match.
  EXPECT_EQ(metrics_method_of("getBoardJSON", 11), metrics_method_count);
}

// A reply cut short anywhere: the walk stops at the first attribute that
// does not fit, and nothing is read outside the reply (ASan watches).
TEST(Metrics, MalformedRepliesAreWalkedSafely) {
  Msg m(netdev_json);
  // The padded length is the message's size rounded up to a multiple of four, the alignment that
  // blob attributes keep.
  size_t len = blob_pad_len(m.head());
  // The cuts take off the last four bytes, about half of the reply, and all but eight bytes, which
  // leaves the outer header and the four bytes after it.
  for (size_t cut : {len - 4, len / 2, size_t{8}}) {
    auto *copy = static_cast<blob_attr *>(malloc(len));
    memcpy(copy, m.head(), len);
    // A block of exactly the cut size puts the allocation's end where the reply ends, so ASan
    // reports a read even one byte past it. Inside the longer original such a read would go
    // unnoticed.
    auto *small = static_cast<blob_attr *>(malloc(cut));
    memcpy(small, copy, cut);
    // The outer length is set to the size that is really there, while the attributes inside still
    // claim their old lengths. Those now reach past the end, which the walk has to notice.
    blob_set_raw_len(small, static_cast<unsigned>(cut));
    // The cut reply goes through the renderers of the other methods too, with per_entry on so that
    // the code listing leases and hosts runs as well.
    for (int k = 0; k < metrics_method_count; k++) {
      for (expo_format f : {expo_format::text, expo_format::openmetrics})
        expect_well_formed(render(static_cast<metrics_method>(k), small, f, true), f);
    }
    free(small);
    free(copy);
  }
  // Every renderer on every other method's answer gives well-formed text.
  Msg others[] = {Msg(netdev_json), Msg(leases_json),
                  Msg(R"({"a": 1, "b": [1, 2], "c": {"d": "e"}})")};
  // Here the lengths are right and the shapes are wrong: numbers, arrays and strings where a
  // renderer looks for tables. The values expected are left open; what counts is that the text
  // keeps its form.
  for (Msg &o : others)
    for (int k = 0; k < metrics_method_count; k++)
      for (expo_format f : {expo_format::text, expo_format::openmetrics})
        expect_well_formed(render(static_cast<metrics_method>(k), o.head(), f, true), f);
}

}  // namespace

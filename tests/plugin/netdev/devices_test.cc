// getNetworkDevices over the bus, on real kernel devices made in the
// sandbox's network namespace.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "tests/plugin/netdev/tree.h"

namespace {

using namespace kiv::test;
using namespace netdev_test;

// No link-local addresses, so the IPv6 lists hold only what the test adds.
const char *const device_script = R"(set -e
sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1
ip link add br0 type bridge stp_state 1
ip link add p0 type veth peer name p0peer
ip link add p1 type veth peer name p1peer
ip link set p1 master br0
ip link set p0 master br0
ip link add br1 type bridge stp_state 0
ip link add va type veth peer name vb
ip link set va up
ip tuntap add dev tun0 mode tun
ip addr add 10.9.0.1 peer 10.9.0.2 dev tun0
ip link set tun0 up
ip tuntap add dev tun1 mode tun
ip link set tun1 up
ip tuntap add dev tap0 mode tap
ip link add vx0 type vxlan id 42 dstport 4789 local 127.0.0.1
ip link add pr0 type veth peer name pr0peer
ip link set pr0 promisc on
ip link add m0 type veth peer name m0peer
ip addr add 10.1.0.1/24 brd + dev m0
ip addr add 10.2.0.1/16 brd + dev m0
ip addr add fd00:1::1/64 dev m0 nodad
ip addr add fd00:2::1/64 dev m0 nodad
ip addr add 10.3.0.1/24 dev m0peer
ip link set m0 up
ip link set m0peer up
)";

// Compares replies of getNetworkDevices with what the kernel says about one fixed set of bridges,
// veth pairs, tun, tap and vxlan devices. The suite runs the device script once, then starts rpcd
// on a bus that all tests share, so a test must leave the devices as it found them. Each test
// makes its own call and gets the reply as a JSON tree, in which numbers and booleans are marked
// strings such as "#i32:1500" or "#b:1" and a missing field is a null pointer. Expected values
// come from the script, from sysfs, or from the JSON output of ip.
class Devices : public ::testing::Test {
 protected:
  // The sandbox check comes first because the script changes network devices. The script runs
  // under "set -e", so one failing command gives a nonzero status and the assertion returns before
  // a bus is made.
  static void SetUpTestSuite() {
    require_sandbox();
    ASSERT_EQ(sh(device_script), 0);
    bus_ = new Bus();
    bus_->start_rpcd();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  // One call; its typed tree.
  static json_ptr devices() {
    // Only EXPECT checks work here, since the ASSERT macros return without a value and need a void
    // function. On a bad reply the helper returns an empty object instead, so callers' lookups
    // report absent fields rather than work on a null tree.
    Reply r = bus_->call("kiv-rpc", "getNetworkDevices");
    EXPECT_EQ(r.status, 0) << bus_->logs();
    EXPECT_EQ(r.typed.size(), 1u);
    if (r.typed.size() != 1)
      return json_parse("{}");
    json_ptr t = typed_tree(r.typed[0]);
    EXPECT_TRUE(t) << r.typed[0];
    return t ? std::move(t) : json_parse("{}");
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and used by the
  // tests only through devices().
  static Bus *bus_;
};

Bus *Devices::bus_ = nullptr;

// The path is relative to /sys/class/net. A missing or unreadable file gives an empty string,
// because the error text is discarded, so a comparison that could match on two empty strings needs
// its own check for content.
std::string sysfs(const std::string &rel) {
  std::string s = sh_out("cat /sys/class/net/" + rel + " 2>/dev/null");
  // The file's closing newline has to go before the value can equal a reply string. The cast keeps
  // isspace() defined for bytes above 127.
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  return s;
}

// Names stay in the order the directory yields them and are not sorted, because the tests expect
// the reply to follow that same order.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

// sysfs and ip print hardware addresses in lower case, the reply in upper case: "02:ab" must
// become "02:AB" before comparing.
std::string upper(std::string s) {
  for (char &c : s)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every field of a device table, in reply order, with its type marker
// ("" for a string, "[" "{" for containers).
const std::vector<std::pair<std::string, std::string>> field_order = {
    {"name", ""},     {"bridge", "#b:"},   {"ports", "["}, {"id", ""},        {"stp", "#b:"},
    {"master", ""},   {"wireless", "#b:"}, {"up", "#b:"},  {"mtu", "#i32:"},  {"qlen", "#i32:"},
    {"ipaddrs", "["}, {"ip6addrs", "["},   {"mac", ""},    {"type", "#i32:"}, {"ifindex", "#i32:"},
    {"stats", "{"},   {"flags", "{"},
};

// The assertion leaves only this helper, so the calling test goes on with its next field. The
// marker test is a prefix match: "#i32:1500" passes for "#i32:". With an empty marker the value
// must be a plain string, and a leading '#' gives away a number or boolean that was sent where
// text belongs.
void expect_marker(json_object *v, const std::string &marker, const std::string &what) {
  ASSERT_NE(v, nullptr) << what;
  if (marker == "[")
    EXPECT_TRUE(json_object_is_type(v, json_type_array)) << what;
  else if (marker == "{")
    EXPECT_TRUE(json_object_is_type(v, json_type_object)) << what;
  else if (marker.empty())
    EXPECT_TRUE(json_object_is_type(v, json_type_string) && text(v).rfind('#', 0) != 0)
        << what << " = " << text(v);
  else
    EXPECT_EQ(text(v).rfind(marker, 0), 0u) << what << " = " << text(v);
}

TEST_F(Devices, EveryEntryInListingOrderWithFieldsInOrderAndTyped) {
  json_ptr t = devices();
  // Compares names and order at once. No device may come or go between the call and the listing.
  EXPECT_EQ(keys(t.get()), listing("/sys/class/net"));
  const std::vector<std::string> stats = {"rx_bytes",   "tx_bytes",   "tx_errors", "rx_errors",
                                          "tx_packets", "rx_packets", "multicast", "collisions",
                                          "rx_dropped", "tx_dropped"};
  const std::vector<std::string> flags = {"up",    "broadcast", "promisc",     "loopback",
                                          "noarp", "multicast", "pointtopoint"};
  for (const std::string &dev : keys(t.get())) {
    json_object *d = at(t.get(), {dev});
    // The wanted key list is field_order reduced to the fields this device has. A reply with name,
    // up, wireless gives the wanted list name, wireless, up and so fails on order; a field unknown
    // to field_order is missing from the wanted list and fails too.
    std::vector<std::string> want;
    for (const auto &[k, marker] : field_order) {
      if (!at(d, {k}))
        continue;
      want.push_back(k);
      expect_marker(at(d, {k}), marker, dev + "." + k);
    }
    EXPECT_EQ(keys(d), want) << dev << ": unknown or misplaced fields";
    EXPECT_EQ(text(at(d, {"name"})), dev);
    // The filter above accepts any missing field, so the ones a device may not lack are named
    // here. The rest, such as "mtu" or "mac", depend on the device.
    for (const char *k : {"name", "wireless", "up", "ipaddrs", "ip6addrs", "stats", "flags"})
      EXPECT_NE(at(d, {k}), nullptr) << dev << " lacks " << k;
    EXPECT_EQ(keys(at(d, {"stats"})), stats) << dev;
    for (const auto &s : stats)
      expect_marker(at(d, {"stats", s}), "#i64:", dev + ".stats." + s);
    EXPECT_EQ(keys(at(d, {"flags"})), flags) << dev;
    for (const auto &f : flags)
      expect_marker(at(d, {"flags", f}), "#b:", dev + ".flags." + f);
    for (const char *family : {"ipaddrs", "ip6addrs"})
      for (size_t i = 0; i < json_object_array_length(at(d, {family})); i++) {
        json_object *a = at(d, {family, std::to_string(i)});
        std::vector<std::string> k = keys(a);
        // Guards the two index accesses that follow. A third key is optional: "remote" or
        // "broadcast", depending on the entry.
        ASSERT_GE(k.size(), 2u) << dev;
        EXPECT_EQ(k[0], "address");
        EXPECT_EQ(k[1], "netmask");
        EXPECT_LE(k.size(), 3u);
        for (const auto &key : k)
          expect_marker(at(a, {key}), "", dev + "." + family + "." + key);
      }
  }
}

TEST_F(Devices, BridgesPortsAndMasters) {
  json_ptr t = devices();
  json_object *br0 = at(t.get(), {"br0"});
  EXPECT_EQ(text(at(br0, {"bridge"})), "#b:1");
  std::vector<std::string> ports = listing("/sys/class/net/br0/brif");
  // p1 joined the bridge before p0, but the expected order is that of the brif folder, not of the
  // script. The size check keeps two empty lists from passing as equal.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(texts(at(br0, {"ports"})), ports);
  EXPECT_EQ(text(at(br0, {"id"})), sysfs("br0/bridge/bridge_id"));
  // sysfs() also gives an empty string for a missing file, so the equality above proves something
  // only together with this check.
  EXPECT_FALSE(text(at(br0, {"id"})).empty());
  EXPECT_EQ(text(at(br0, {"stp"})), "#b:1");
  EXPECT_EQ(at(br0, {"master"}), nullptr);

  json_object *br1 = at(t.get(), {"br1"});
  EXPECT_EQ(text(at(br1, {"bridge"})), "#b:1");
  // A bridge without ports still has the field, as an empty array.
  EXPECT_EQ(text(at(br1, {"ports"})), "[]");
  EXPECT_EQ(text(at(br1, {"id"})), sysfs("br1/bridge/bridge_id"));
  EXPECT_EQ(text(at(br1, {"stp"})), "#b:0");

  for (const char *port : {"p0", "p1"}) {
    EXPECT_EQ(text(at(t.get(), {port, "master"})), "br0") << port;
    // For a device that is no bridge the field is absent, not false. "master" is likewise absent,
    // not empty, for a device without one.
    EXPECT_EQ(at(t.get(), {port, "bridge"}), nullptr) << port;
  }
  for (const char *other : {"p0peer", "va", "lo", "tun0"})
    EXPECT_EQ(at(t.get(), {other, "master"}), nullptr) << other;
}

TEST_F(Devices, OperationalStateAgainstAdministrativeFlag) {
  json_ptr t = devices();
  // The two states have different sources. The outer "up" follows operstate, while the one under
  // "flags" is the administrative flag from the address list. va and tun0 show them apart: set up,
  // yet without carrier.
  const struct {
    const char *dev, *up, *flag_up;
  } cases[] = {
      {"va", "#b:0", "#b:1"},    // set up, but its peer is down: no carrier
      {"vb", "#b:0", "#b:0"},    // down
      {"m0", "#b:1", "#b:1"},    // both ends up
      {"tap0", "#b:0", "#b:0"},  // no process behind it
      {"tun0", "#b:0", "#b:1"},  // set up without a process: no carrier
      {"lo", "#b:1", "#b:1"},    // operstate "unknown" counts as up
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text(at(t.get(), {c.dev, "up"})), c.up) << c.dev;
    EXPECT_EQ(text(at(t.get(), {c.dev, "flags", "up"})), c.flag_up) << c.dev;
  }
  // Confirms the premise of the lo row above. If the kernel reported "up" here, that row would no
  // longer cover the "unknown" case.
  EXPECT_EQ(sysfs("lo/operstate"), "unknown");
}

TEST_F(Devices, LinkTypesAndMacs) {
  json_ptr t = devices();
  json_object *lo = at(t.get(), {"lo"});
  // 772 is the loopback hardware type. lo is the first device of its network namespace, hence
  // index 1, and it gets no "mac" because that field is tied to type 1, Ethernet.
  EXPECT_EQ(text(at(lo, {"type"})), "#i32:772");
  EXPECT_EQ(text(at(lo, {"ifindex"})), "#i32:1");
  EXPECT_EQ(at(lo, {"mac"}), nullptr);
  EXPECT_EQ(text(at(lo, {"flags", "loopback"})), "#b:1");
  EXPECT_EQ(text(at(lo, {"ipaddrs"})), R"([{"address":"127.0.0.1","netmask":"255.0.0.0"}])");
  EXPECT_EQ(text(at(lo, {"ip6addrs"})),
            R"([{"address":"::1","netmask":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}])");

  // A tun device has no link-layer address, so getifaddrs gives its link
  // entry no address: no "type", "ifindex" or "mac". Its flags come from
  // its IPv4 entry.
  json_object *tun = at(t.get(), {"tun0"});
  // sysfs does know a type for tun0, so its absence in the reply shows that "type" is taken from
  // the address list and not from sysfs.
  EXPECT_EQ(sysfs("tun0/type"), "65534");
  EXPECT_EQ(at(tun, {"type"}), nullptr);
  EXPECT_EQ(at(tun, {"ifindex"}), nullptr);
  EXPECT_EQ(at(tun, {"mac"}), nullptr);
  EXPECT_EQ(text(at(tun, {"flags", "pointtopoint"})), "#b:1");
  EXPECT_EQ(text(at(tun, {"flags", "up"})), "#b:1");
  // Without any entry that has an address, the flag word stays 0.
  EXPECT_EQ(text(at(t.get(), {"tun1", "flags"})),
            R"({"up":"#b:0","broadcast":"#b:0","promisc":"#b:0","loopback":"#b:0",)"
            R"("noarp":"#b:0","multicast":"#b:0","pointtopoint":"#b:0"})");
  // The peer is the remote end; a point-to-point entry has no broadcast.
  EXPECT_EQ(text(at(tun, {"ipaddrs"})),
            R"([{"address":"10.9.0.1","netmask":"255.255.255.255","remote":"10.9.0.2"}])");

  // These devices are all of Ethernet type although they are made in different ways, so each must
  // have a "mac". tap0 belongs here, unlike tun0, because a tap device carries Ethernet frames.
  for (const char *dev : {"tap0", "vx0", "br0", "m0", "va"}) {
    json_object *d = at(t.get(), {dev});
    EXPECT_EQ(text(at(d, {"type"})), "#i32:1") << dev;
    EXPECT_EQ(text(at(d, {"mac"})), upper(sysfs(std::string(dev) + "/address"))) << dev;
    EXPECT_EQ(text(at(d, {"ifindex"})), "#i32:" + sysfs(std::string(dev) + "/ifindex")) << dev;
    EXPECT_EQ(text(at(d, {"mtu"})), "#i32:" + sysfs(std::string(dev) + "/mtu")) << dev;
    EXPECT_EQ(text(at(d, {"flags", "loopback"})), "#b:0") << dev;
  }
}

TEST_F(Devices, PromiscuousAndMulticast) {
  json_ptr t = devices();
  // Only pr0 was switched to promiscuous mode by the script. Its veth peer must not inherit the
  // flag, and p0 must not show it for being a bridge port.
  EXPECT_EQ(text(at(t.get(), {"pr0", "flags", "promisc"})), "#b:1");
  for (const char *dev : {"pr0peer", "m0", "p0", "br0", "lo"})
    EXPECT_EQ(text(at(t.get(), {dev, "flags", "promisc"})), "#b:0") << dev;
  for (const char *dev : {"pr0", "m0", "br0", "vx0"})
    EXPECT_EQ(text(at(t.get(), {dev, "flags", "multicast"})), "#b:1") << dev;
  EXPECT_EQ(text(at(t.get(), {"lo", "flags", "multicast"})), "#b:0");
  EXPECT_EQ(text(at(t.get(), {"tun0", "flags", "noarp"})), "#b:1");
  EXPECT_EQ(text(at(t.get(), {"m0", "flags", "broadcast"})), "#b:1");
}

// Address entries without their broadcast addresses, for where the
// emulator garbles those.
std::vector<std::string> without_broadcast(std::vector<std::string> entries) {
  static const std::string key = R"(,"broadcast":")";
  for (auto &e : entries)
    if (size_t at = e.find(key); at != std::string::npos)
      e.erase(at, e.find('"', at + key.size()) + 1 - at);
  return entries;
}

TEST_F(Devices, SeveralAddressesInListOrder) {
  json_ptr t = devices();
  const bool brd = !emulator_lacks(emulator_gap::broadcast_big_endian);
  // Applied to both sides of a comparison, so that with garbled broadcast addresses the address,
  // netmask and order are still checked.
  auto v4_entries = [brd](std::vector<std::string> v) { return brd ? v : without_broadcast(v); };
  // The order getifaddrs gives is the kernel's dump order, which ip shows.
  json_ptr ip = json_parse(sh_out("ip -j addr show dev m0"));
  // Splits ip's single list by family, as the reply does, and keeps the order within each family.
  std::vector<std::string> v4, v6;
  json_object *info = at(ip.get(), {"0", "addr_info"});
  for (size_t i = 0; i < json_object_array_length(info); i++) {
    json_object *a = json_object_array_get_idx(info, i);
    (text(at(a, {"family"})) == "inet" ? v4 : v6).push_back(text(at(a, {"local"})));
  }
  // The comparison below reads the elements 0 and 1 of both lists, so their sizes must be certain
  // first.
  ASSERT_EQ(v4.size(), 2u);
  ASSERT_EQ(v6.size(), 2u);
  json_object *m0 = at(t.get(), {"m0"});
  std::map<std::string, std::string> want4 = {
      {"10.1.0.1", R"({"address":"10.1.0.1","netmask":"255.255.255.0","broadcast":"10.1.0.255"})"},
      {"10.2.0.1", R"({"address":"10.2.0.1","netmask":"255.255.0.0","broadcast":"10.2.255.255"})"},
  };
  std::map<std::string, std::string> want6 = {
      {"fd00:1::1", R"({"address":"fd00:1::1","netmask":"ffff:ffff:ffff:ffff::"})"},
      {"fd00:2::1", R"({"address":"fd00:2::1","netmask":"ffff:ffff:ffff:ffff::"})"},
  };
  EXPECT_EQ(v4_entries(texts(at(m0, {"ipaddrs"}))), v4_entries({want4[v4[0]], want4[v4[1]]}));
  EXPECT_EQ(texts(at(m0, {"ip6addrs"})), (std::vector<std::string>{want6[v6[0]], want6[v6[1]]}));
  // Added without a broadcast address.
  EXPECT_EQ(text(at(t.get(), {"m0peer", "ipaddrs"})),
            R"([{"address":"10.3.0.1","netmask":"255.255.255.0"}])");
  for (const char *dev : {"vb", "tap0", "br1", "p0"}) {
    EXPECT_EQ(text(at(t.get(), {dev, "ipaddrs"})), "[]") << dev;
    EXPECT_EQ(text(at(t.get(), {dev, "ip6addrs"})), "[]") << dev;
  }
}

// ---- cross-check with ip ----

std::string prefix_mask(int family, int prefixlen) {
  // Sixteen bytes fit either family, and for AF_INET inet_ntop() reads just the first four. Bits
  // are set from the top of each byte: a prefix of 20 fills two bytes and puts 0xf0 in the third,
  // giving 255.255.240.0. An IPv6 prefix of 64 gives ffff:ffff:ffff:ffff::. The length must not
  // exceed 128.
  unsigned char bytes[16] = {};
  for (int i = 0; i < prefixlen; i++)
    bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
  char out[INET6_ADDRSTRLEN];
  inet_ntop(family, bytes, out, sizeof(out));
  return out;
}

bool has_flag(json_object *ip_dev, const std::string &name) {
  // Compares whole names, because ip also lists LOWER_UP, which a substring search for UP would
  // accept.
  for (const std::string &f : texts(at(ip_dev, {"flags"})))
    if (f == name)
      return true;
  return false;
}

// The counters of every device as ip shows them, in our names.
std::map<std::string, std::map<std::string, std::string>> ip_counters() {
  // The -s option is what adds the "stats64" object. Values are kept as decimal text without a
  // type marker, so the caller has to strip the marker from the reply's value before comparing.
  json_ptr links = json_parse(sh_out("ip -j -s link show"));
  std::map<std::string, std::map<std::string, std::string>> out;
  // Maps each reply name to its direction and counter in ip's output. Multicast is counted under
  // rx and collisions under tx.
  const std::pair<const char *, std::pair<const char *, const char *>> names[] = {
      {"rx_bytes", {"rx", "bytes"}},      {"tx_bytes", {"tx", "bytes"}},
      {"tx_errors", {"tx", "errors"}},    {"rx_errors", {"rx", "errors"}},
      {"tx_packets", {"tx", "packets"}},  {"rx_packets", {"rx", "packets"}},
      {"multicast", {"rx", "multicast"}}, {"collisions", {"tx", "collisions"}},
      {"rx_dropped", {"rx", "dropped"}},  {"tx_dropped", {"tx", "dropped"}},
  };
  for (size_t i = 0; i < json_object_array_length(links.get()); i++) {
    json_object *l = json_object_array_get_idx(links.get(), i);
    auto &m = out[text(at(l, {"ifname"}))];
    for (const auto &[ours, where] : names)
      m[ours] = text(at(l, {"stats64", where.first, where.second}));
  }
  return out;
}

// ip's names of the hardware types these devices have.
const std::map<std::string, int> link_types = {{"ether", 1}, {"loopback", 772}, {"none", 65534}};

TEST_F(Devices, AgreesWithIp) {
  // Counters are compared from a quiet moment: ip before and after the call
  // agree. Only loopback may count between the reads.
  json_ptr t;
  std::map<std::string, std::map<std::string, std::string>> before, after;
  // Tries up to 50 times with a pause of 100 ms. If the counters never hold still, the last three
  // readings are used, and a counter that moved between them can fail the comparison below.
  for (int attempt = 0; attempt < 50; attempt++) {
    before = ip_counters();
    t = devices();
    after = ip_counters();
    // lo is removed from copies, since the full readings are needed later as lower and upper
    // bounds for its counters.
    auto quiet = before;
    auto later = after;
    quiet.erase("lo");
    later.erase("lo");
    if (quiet == later)
      break;
    usleep(100 * 1000);
  }
  json_ptr ip = json_parse(sh_out("ip -j -d addr show"));
  const bool brd = !emulator_lacks(emulator_gap::broadcast_big_endian);
  ASSERT_TRUE(ip);
  size_t n = json_object_array_length(ip.get());
  // Equal counts, together with the lookup of each ip device in the reply, mean that neither side
  // has a device the other lacks.
  EXPECT_EQ(n, keys(t.get()).size());
  for (size_t i = 0; i < n; i++) {
    json_object *l = json_object_array_get_idx(ip.get(), i);
    std::string dev = text(at(l, {"ifname"}));
    json_object *d = at(t.get(), {dev});
    ASSERT_NE(d, nullptr) << dev;
    SCOPED_TRACE(dev);

    EXPECT_EQ(text(at(d, {"mtu"})), "#i32:" + text(at(l, {"mtu"})));
    // text() yields "<absent>" for a missing field. A queue length of 0 counts as none, so the
    // reply must then leave "qlen" out.
    std::string qlen = text(at(l, {"txqlen"}));
    EXPECT_EQ(text(at(d, {"qlen"})),
              qlen == "0" || qlen == "<absent>" ? "<absent>" : "#i32:" + qlen);
    // Link facts come from the link's entry in the address list, which has
    // an address only when the device has a hardware address.
    bool linked = at(l, {"address"}) != nullptr;
    // Flags need some entry with an address, be it link-layer or IP. tun0 has no hardware address
    // but an IPv4 one, so its flags are compared with ip's. tun1 has neither, so all its flags
    // must be 0 although ip shows it as UP.
    bool listed = linked || json_object_array_length(at(l, {"addr_info"})) > 0;
    auto type = link_types.find(text(at(l, {"link_type"})));
    // A device of a new link type needs a row in link_types before it can be added to the script.
    // The assertion also protects the uses of the iterator below.
    ASSERT_NE(type, link_types.end()) << "add " << text(at(l, {"link_type"})) << " to the table";
    if (linked) {
      EXPECT_EQ(text(at(d, {"ifindex"})), "#i32:" + text(at(l, {"ifindex"})));
      EXPECT_EQ(text(at(d, {"type"})), "#i32:" + std::to_string(type->second));
    } else {
      EXPECT_EQ(at(d, {"ifindex"}), nullptr);
      EXPECT_EQ(at(d, {"type"}), nullptr);
    }
    // A hardware address alone is not enough: lo has one, but its type is 772, so no "mac" is
    // expected.
    EXPECT_EQ(text(at(d, {"mac"})),
              linked && type->second == 1 ? upper(text(at(l, {"address"}))) : "<absent>");

    const std::pair<const char *, const char *> flags[] = {
        {"up", "UP"},
        {"broadcast", "BROADCAST"},
        {"promisc", "PROMISC"},
        {"loopback", "LOOPBACK"},
        {"noarp", "NOARP"},
        {"multicast", "MULTICAST"},
        {"pointtopoint", "POINTOPOINT"},
    };
    for (const auto &[ours, theirs] : flags)
      EXPECT_EQ(text(at(d, {"flags", ours})), listed && has_flag(l, theirs) ? "#b:1" : "#b:0")
          << ours;

    std::vector<std::string> want4, want6;
    bool p2p = has_flag(l, "POINTOPOINT");
    json_object *info = at(l, {"addr_info"});
    for (size_t j = 0; j < json_object_array_length(info); j++) {
      json_object *a = json_object_array_get_idx(info, j);
      std::string family = text(at(a, {"family"})), local = text(at(a, {"local"}));
      int af = family == "inet" ? AF_INET : AF_INET6;
      std::string entry = R"({"address":")" + local + R"(","netmask":")" +
                          prefix_mask(af, std::stoi(text(at(a, {"prefixlen"})))) + "\"";
      std::string peer = text(at(a, {"address"})), brd = text(at(a, {"broadcast"}));
      if (p2p && peer != "<absent>" && peer != local)
        entry += R"(,"remote":")" + peer + "\"";
      else if (!p2p && has_flag(l, "BROADCAST") && brd != "<absent>" && brd != local)
        entry += R"(,"broadcast":")" + brd + "\"";
      (af == AF_INET ? want4 : want6).push_back(entry + "}");
    }
    if (brd)
      EXPECT_EQ(texts(at(d, {"ipaddrs"})), want4);
    else
      EXPECT_EQ(without_broadcast(texts(at(d, {"ipaddrs"}))), without_broadcast(want4));
    EXPECT_EQ(texts(at(d, {"ip6addrs"})), want6);

    for (const auto &[name, value] : before[dev]) {
      std::string ours = text(at(d, {"stats", name}));
      // The marker "#i64:" is five characters long, so this check must hold before substr(5) can
      // give the bare number.
      ASSERT_EQ(ours.rfind("#i64:", 0), 0u) << name;
      uint64_t v = std::stoull(ours.substr(5));
      // The calls themselves may send loopback traffic, so lo is checked against a range. With 100
      // before and 200 after, a reply of 164 passes. Other devices must match the first reading
      // exactly.
      if (dev == "lo") {
        EXPECT_LE(std::stoull(value), v) << name;
        EXPECT_LE(v, std::stoull(after[dev][name])) << name;
      } else {
        EXPECT_EQ(std::to_string(v), value) << name;
      }
    }
  }
}

}  // namespace

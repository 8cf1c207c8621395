// getNetworkDevices over the bus on sysfs trees the kernel cannot make,
// mounted over /sys/class/net inside the sandbox.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "tests/plugin/netdev/tree.h"

namespace {

using namespace kiv::test;
using namespace netdev_test;

// Builds a folder tree under this path and, alongside it, the typed table expected for each entry.
// Mounted then lays the tree over /sys/class/net, and a call to the running rpcd must return
// exactly those tables. The guard unmounts at the end of the test, so the next one can mount its
// own tree. The helpers file(), dir() and link() take paths relative to this root, while table(),
// bridge() and stats() compose the expected text. Tests that use the folder clear it first, since
// it outlives a single test.
const std::string root = "/tmp/netdev-fixture";

// Mounts something over a path for the life of the guard.
class Mounted {
 public:
  // A failed command does not throw, so a test has to check ok() before its call; otherwise it
  // would examine the sandbox's real devices.
  Mounted(const std::string &cmd, std::string target) : target_(std::move(target)) {
    ok_ = sh(cmd + " " + target_) == 0;
  }
  ~Mounted() {
    // Unmounts only what this guard mounted. After a failed mount, umount could hit something else
    // at the same path.
    if (ok_)
      sh("umount " + target_);
  }
  bool ok() const { return ok_; }

 private:
  std::string target_;
  bool ok_;
};

class Fixture : public ::testing::Test {
 protected:
  // rpcd starts before any test mounts its tree, so the tests rely on it reading /sys/class/net
  // anew for each call.
  static void SetUpTestSuite() {
    require_sandbox();
    bus_ = new Bus();
    bus_->start_rpcd();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  static Bus *bus_;
};

Bus *Fixture::bus_ = nullptr;

// Counters not in the map are written as 0, and the order is that of names, not of the map. The
// map is taken by value because set[n] needs a non-const one.
std::string stats(std::map<std::string, std::string> set = {}) {
  std::string out = R"("stats":{)";
  const char *names[] = {"rx_bytes",   "tx_bytes",  "tx_errors",  "rx_errors",  "tx_packets",
                         "rx_packets", "multicast", "collisions", "rx_dropped", "tx_dropped"};
  for (const char *n : names)
    out += std::string(n == names[0] ? "" : ",") + "\"" + n +
           "\":i64:" + (set.count(n) ? set[n] : "0");
  return out + "}";
}

const std::string no_flags =
    R"("flags":{"up":b:0,"broadcast":b:0,"promisc":b:0,"loopback":b:0,"noarp":b:0,)"
    R"("multicast":b:0,"pointtopoint":b:0})";

// A device table in the typed form. `before` holds the bridge and master
// fields, `numbers` "mtu" and "qlen".
std::string table(const std::string &name, const std::string &before, bool wireless, bool up,
                  const std::string &numbers = "", const std::string &counters = stats()) {
  // Both optional parts come without a trailing comma, which is added here only if the part is not
  // empty. Addresses are empty and flags 0 throughout, so an entry must not bear the name of a
  // sandbox device that has an address.
  return "{\"name\":\"" + name + "\"," + before + (before.empty() ? "" : ",") +
         "\"wireless\":b:" + (wireless ? "1" : "0") + ",\"up\":b:" + (up ? "1" : "0") + "," +
         numbers + (numbers.empty() ? "" : ",") + R"("ipaddrs":[],"ip6addrs":[],)" + counters +
         "," + no_flags + "}";
}

// The result goes into table() as its "before" part. The ports must already be quoted and joined
// by commas, as quoted_list() does.
std::string bridge(const std::string &ports, const std::string &id, bool stp) {
  return R"("bridge":b:1,"ports":[)" + ports + R"(],"id":")" + id + R"(","stp":b:)" +
         (stp ? "1" : "0");
}

void file(const std::string &rel, const std::string &text) {
  write_file(root + "/" + rel, text);
}

void dir(const std::string &rel) {
  std::filesystem::create_directories(root + "/" + rel);
}

void link(const std::string &rel, const std::string &target) {
  // The target is stored as given and need not exist: the brif links point to brport entries that
  // the test never makes.
  std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
  std::filesystem::create_symlink(target, root + "/" + rel);
}

std::vector<std::string> listing(const std::string &d) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(d))
    names.push_back(e.path().filename().string());
  return names;
}

std::string quoted_list(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names)
    out += (out.empty() ? "\"" : ",\"") + n + "\"";
  return out;
}

TEST_F(Fixture, TreeTheKernelCannotMake) {
  // Leftovers from an earlier run would show up as extra devices, and create_symlink() throws if
  // the link already exists.
  remove_path(root);
  std::map<std::string, std::string> want;

  // Bonding puts a plain file among the devices.
  file("plainfile", "+bond0\n");
  want["plainfile"] = table("plainfile", "", false, false);

  // Only "unknown" and "up" count as up. An empty file, another state or a different case does
  // not.
  const std::pair<const char *, const char *> states[] = {{"unknown\n", "1"}, {"up\n", "1"},
                                                          {"down\n", "0"},    {"", "0"},
                                                          {"UP\n", "0"},      {"dormant\n", "0"}};
  for (size_t i = 0; i < std::size(states); i++) {
    std::string dev = "op" + std::to_string(i);
    file(dev + "/operstate", states[i].first);
    want[dev] = table(dev, "", false, states[i].second[0] == '1');
  }

  // Only "0" turns STP off here; 2 and an empty file both read as on. The empty brif folder is
  // what makes each entry a bridge.
  const std::pair<const char *, bool> stp[] = {
      {"0\n", false}, {"1\n", true}, {"2\n", true}, {"", true}};
  for (size_t i = 0; i < std::size(stp); i++) {
    std::string dev = "stp" + std::to_string(i);
    dir(dev + "/brif");
    file(dev + "/bridge/stp_state", stp[i].first);
    file(dev + "/bridge/bridge_id", "8000.02000000000" + std::to_string(i) + "\n");
    want[dev] =
        table(dev, bridge("", "8000.02000000000" + std::to_string(i), stp[i].second), false, false);
  }
  // A bridge without its bridge/ folder: empty id, STP on.
  dir("brbare/brif");
  want["brbare"] = table("brbare", bridge("", "", true), false, false);
  // Ports in listing order, whatever their names.
  for (const char *port : {"portB", "portA", "portC"})
    link(std::string("brports/brif/") + port, "../../" + std::string(port) + "/brport");
  file("brports/bridge/stp_state", "0\n");
  file("brports/bridge/bridge_id", "7fff.aabbccddeeff\n");

  // A field is expected only for a positive value that fits i32. " 9000" and "12abc" give 9000 and
  // 12, while "abc", "-5" and 4294967295 give no field. A null pointer means the file is not made
  // at all, which differs from an empty file.
  const struct {
    const char *dev, *mtu, *qlen, *fields;
  } numbers[] = {
      {"num0", "0\n", "0\n", ""},
      {"num1", "1\n", "1\n", R"("mtu":i32:1,"qlen":i32:1)"},
      {"numnan", "abc\n", "-5\n", ""},
      {"numspace", " 9000\n", "12abc\n", R"("mtu":i32:9000,"qlen":i32:12)"},
      {"numbig", "2147483647\n", "4294967295\n", R"("mtu":i32:2147483647)"},
      {"numnone", nullptr, nullptr, ""},
  };
  for (const auto &n : numbers) {
    dir(n.dev);
    if (n.mtu)
      file(std::string(n.dev) + "/mtu", n.mtu);
    if (n.qlen)
      file(std::string(n.dev) + "/tx_queue_len", n.qlen);
    want[n.dev] = table(n.dev, "", false, false, n.fields);
  }

  // Two values exceed 32 bits and must arrive whole. Text without leading digits and an empty file
  // read as 0, as do the four counters that get no file; "12x" gives 12.
  file("ctr/statistics/rx_bytes", "5000000000\n");
  file("ctr/statistics/tx_bytes", "n/a\n");
  file("ctr/statistics/rx_packets", "");
  file("ctr/statistics/tx_packets", "4294967296");
  file("ctr/statistics/collisions", "  7 \n");
  file("ctr/statistics/multicast", "12x\n");
  want["ctr"] = table("ctr", "", false, false, "",
                      stats({{"rx_bytes", "5000000000"},
                             {"tx_packets", "4294967296"},
                             {"collisions", "7"},
                             {"multicast", "12"}}));

  link("port0/master", "../brports");
  want["port0"] = table("port0", R"("master":"brports")", false, false);
  // A master link deep below the device tree is longer than 63 characters;
  // its last component is still the master's name.
  std::string deep = "../../../../../../../../../../../../../../../../devices/virtual/net/br-lan";
  // Keeps the case meaningful if someone shortens the path.
  ASSERT_GT(deep.size(), 63u);
  link("portdeep/master", deep);
  want["portdeep"] = table("portdeep", R"("master":"br-lan")", false, false);
  file("portfile/master", "br0\n");  // not a link
  want["portfile"] = table("portfile", "", false, false);

  file("wlan0/phy80211/index", "0\n");
  want["wlan0"] = table("wlan0", "", true, false);
  // The phy80211 folder exists here too, but its index is blank, so its presence alone must not
  // make a device wireless.
  file("wlan1/phy80211/index", "\n");
  want["wlan1"] = table("wlan1", "", false, false);

  // Longer than any kernel name: every attribute is still read from the
  // entry's own folder.
  std::string longname(120, 'L');
  file(longname + "/operstate", "up\n");
  file(longname + "/mtu", "1500\n");
  want[longname] = table(longname, "", false, true, R"("mtu":i32:1500)");

  // The folders that the brif links point towards are entries of the tree as well, so they need
  // tables of their own.
  for (const char *port : {"portA", "portB", "portC"}) {
    dir(port);
    want[port] = table(port, "", false, false);
  }
  // The port order is read from the source folder. The bind mount shows that same folder, so rpcd
  // meets the same order.
  want["brports"] = table(
      "brports", bridge(quoted_list(listing(root + "/brports/brif")), "7fff.aabbccddeeff", false),
      false, false);

  Mounted m("mount --bind " + root, "/sys/class/net");
  ASSERT_TRUE(m.ok());
  Reply r = bus_->call("kiv-rpc", "getNetworkDevices");
  ASSERT_EQ(r.status, 0) << bus_->logs();
  ASSERT_EQ(r.typed.size(), 1u);
  json_ptr t = typed_tree(r.typed[0]);
  ASSERT_TRUE(t) << r.typed[0];

  std::vector<std::string> names = listing("/sys/class/net");
  EXPECT_EQ(keys(t.get()), names);
  // The loop below visits only the wanted entries; this count catches additional ones.
  EXPECT_EQ(names.size(), want.size());
  for (const auto &[dev, typed] : want) {
    // Both sides pass through typed_tree() and text(), so they are compared in one notation, type
    // markers and field order included.
    json_ptr expected = typed_tree("{\"d\":" + typed + "}");
    ASSERT_TRUE(expected) << typed;
    EXPECT_EQ(text(at(t.get(), {dev})), text(at(expected.get(), {"d"}))) << dev;
  }
}

TEST_F(Fixture, NoClassNetFolder) {
  // An empty tmpfs over /sys/class hides net/ altogether.
  Mounted m("mount -t tmpfs none", "/sys/class");
  ASSERT_TRUE(m.ok());
  // Makes sure the mount has the intended effect. The call must still succeed and send one empty
  // table rather than an error or no reply.
  ASSERT_FALSE(std::filesystem::exists("/sys/class/net"));
  Reply r = bus_->call("kiv-rpc", "getNetworkDevices");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.typed.size(), 1u);
  EXPECT_EQ(r.typed[0], "{}");
}

TEST_F(Fixture, EmptyClassNetFolder) {
  remove_path(root);
  // Makes the root folder itself, just removed above, because a bind mount needs an existing
  // source. An empty folder must give the same reply as a missing one.
  dir("");
  Mounted m("mount --bind " + root, "/sys/class/net");
  ASSERT_TRUE(m.ok());
  Reply r = bus_->call("kiv-rpc", "getNetworkDevices");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.typed.size(), 1u);
  EXPECT_EQ(r.typed[0], "{}");
}

}  // namespace

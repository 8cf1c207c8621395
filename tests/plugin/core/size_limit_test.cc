// Every file the plugin reads, past the limit of its kind: by its size (a
// sparse file that claims 64 GiB), by what reading it gives (a proc file
// that says it is empty), or by one byte. Each fails the methods that
// read it with status 9 while the host answers the next call at once; a
// file of exactly the limit is read whole.
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file.h"
#include "harness.h"

namespace kiv::test {
namespace {

// Far below the 64 s that reading a 64 GiB sparse file took: a plugin that
// read it, or a proc file to its end, would miss it.
constexpr int call_ms = 3000;

enum class kind { at_limit, one_byte_over, sparse_64g, pagemap };

const char *kind_name(kind k) {
  switch (k) {
    case kind::at_limit: return "exactly the limit";
    case kind::one_byte_over: return "one byte over the limit";
    case kind::sparse_64g: return "64 GiB sparse file";
    case kind::pagemap: return "link to /proc/self/pagemap";
  }
  return "";
}

struct method_call {
  const char *method;
  const char *args;
  std::string shows;  // what its answer of the file read whole holds
};

struct file_case {
  const char *path;
  size_t max;
  std::string head;  // what the file holds first; the rest is fill
  char fill;
  std::vector<method_call> calls;
  bool mounted;  // a sysfs attribute: the file is bind-mounted over it
};

// What a call answers: its status and data, in one text.
// A file at its limit is read whole, which under an emulator takes far
// longer than refusing one past it: its answer alone waits longer.
constexpr int whole_read_ms = 120000;

std::string answer(Bus &bus, const method_call &m, int timeout_ms = call_ms) {
  Reply r = bus.call("kiv-rpc", m.method, m.args, timeout_ms);
  std::string out = std::to_string(r.status);
  for (const auto &t : r.typed)
    out += " " + t;
  return out;
}

constexpr const char *stand_in = "/tmp/limit.file";

// Puts the case's file of kind k at c.path.
void make(const file_case &c, kind k) {
  const std::string target = c.mounted ? stand_in : c.path;
  remove_path(target);
  switch (k) {
    case kind::at_limit:
    case kind::one_byte_over: {
      std::string text = c.head;
      text.resize(c.max + (k == kind::one_byte_over ? 1 : 0), c.fill);
      write_file(target, text);
      break;
    }
    case kind::sparse_64g:
      write_file(target, c.head);
      ASSERT_EQ(sh("truncate -s 64G " + target), 0);
      break;
    case kind::pagemap:
      // The host's own page map: 8 bytes for each page of its address space.
      ASSERT_EQ(symlink("/proc/self/pagemap", target.c_str()), 0) << target;
      break;
  }
  if (c.mounted) {
    ASSERT_EQ(mount(stand_in, c.path, nullptr, MS_BIND, nullptr), 0) << c.path;
  }
}

void unmake(const file_case &c) {
  if (c.mounted)
    umount2(c.path, MNT_DETACH);
  remove_path(c.mounted ? stand_in : c.path);
}

class SizeLimitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    for (const char *p :
         {"/etc/ethers", "/etc/board.json", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd"})
      remove_path(p);
    // An empty package "dhcp": getHostHints then reads the lease files at
    // their default paths.
    write_file("/etc/config/dhcp", "");
    ASSERT_EQ(sh("ip link add br-limit type bridge"), 0);
    bus.start_rpcd();
  }
  void TearDown() override { sh("ip link del br-limit"); }
  Bus bus;
};

const std::vector<method_call> lease_methods = {{"getDHCPLeases", "{}", "laptop"},
                                                {"getDUIDHints", "{}", "{}"},
                                                {"getHostHints", "{}", "laptop"}};

TEST_F(SizeLimitTest, FileOverItsLimitFailsTheMethod) {
  const std::vector<file_case> cases = {
      {"/tmp/dhcp.leases", file_max_lease, "0 02:00:00:00:00:01 192.168.1.10 laptop *\n", '\n',
       lease_methods, false},
      {"/tmp/hosts/odhcpd",
       file_max_lease,
       "# br-lan 00030001020000000002 1 phone -1 2 128 fd00::2/128\n",
       '\n',
       {{"getDHCPLeases", "{}", "fd00::2"}, {"getDUIDHints", "{}", "00030001020000000002"}},
       false},
      {"/etc/ethers",
       file_max_ethers,
       "02:00:00:00:00:03 printer\n",
       '\n',
       {{"getHostHints", "{}", "printer"}},
       false},
      {"/etc/board.json",
       file_max_board,
       R"({"model":{"id":"kiv"}})",
       ' ',
       {{"getBoardJSON", "{}", "kiv"}},
       false},
      // Of an attribute, its first 127 bytes count.
      {"/sys/class/net/br-limit/bridge/bridge_id",
       file_max_sysfs,
       "",
       'x',
       {{"getNetworkDevices", "{}", R"("id":")" + std::string(127, 'x') + "\""}},
       true},
  };
  for (const auto &c : cases) {
    for (kind k : {kind::at_limit, kind::one_byte_over, kind::sparse_64g, kind::pagemap}) {
      make(c, k);
      for (const auto &m : c.calls) {
        std::string got = answer(bus, m, k == kind::at_limit ? whole_read_ms : call_ms);
        if (k == kind::at_limit) {
          EXPECT_EQ(got.compare(0, 2, "0 "), 0)
              << c.path << ", " << kind_name(k) << ", " << m.method;
          EXPECT_NE(got.find(m.shows), std::string::npos)
              << c.path << ", " << kind_name(k) << ", " << m.method << ": " << got.substr(0, 300);
        } else {
          EXPECT_EQ(got, "9") << c.path << ", " << kind_name(k) << ", " << m.method;
        }
        // The host is free, and no mark of the failed file is left over.
        EXPECT_EQ(bus.call("kiv-rpc", "getDHCPLeases", R"({"family":7})", call_ms).status, 2)
            << c.path << ", " << kind_name(k) << ", after " << m.method;
      }
      unmake(c);
      // With the file gone, each method answers again.
      for (const auto &m : c.calls) {
        if (std::string(m.method) == "getBoardJSON")
          continue;  // a missing board file fails as such
        EXPECT_EQ(answer(bus, m).compare(0, 1, "0"), 0)
            << c.path << ", " << kind_name(k) << ", then missing: " << m.method;
      }
    }
  }
}

// A configured lease file past its limit fails the method too; the
// default file is no stand-in for it.
TEST_F(SizeLimitTest, ConfiguredLeaseFileOverItsLimitFails) {
  write_file("/tmp/dhcp.leases", "0 02:00:00:00:00:01 192.168.1.10 laptop *\n");
  write_file("/etc/config/dhcp", "config dnsmasq\n\toption leasefile '/tmp/leases.conf'\n");
  write_file("/tmp/leases.conf", "0 02:00:00:00:00:02 192.168.1.11 desk *\n");
  EXPECT_NE(answer(bus, {"getDHCPLeases", "{}", "desk"}).find("desk"), std::string::npos);
  ASSERT_EQ(sh("truncate -s 64G /tmp/leases.conf"), 0);
  for (const auto &m : lease_methods)
    EXPECT_EQ(answer(bus, m), "9") << m.method;
  remove_path("/tmp/leases.conf");
}

}  // namespace
}  // namespace kiv::test

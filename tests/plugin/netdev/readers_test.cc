// The two readers of getNetworkDevices side by side: the kernel's link and
// address dumps against sysfs and getifaddrs(), which must give the same
// answer byte for byte, over a zoo of real devices and over sysfs trees
// that no kernel makes. Runs in the sandbox.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/rpc.h"
#include "harness.h"
#include "netdev/netdev.h"

// Lets a test make route netlink fail, as on a kernel or in a jail without
// it, or refuse the stats dump alone, as a kernel older than it does;
// otherwise the C library's own calls.
namespace {
bool netlink_refused, stats_refused;
}  // namespace
extern "C" int socket(int domain, int type, int protocol) noexcept {
  using socket_fn = int (*)(int, int, int);
  static socket_fn real = reinterpret_cast<socket_fn>(dlsym(RTLD_NEXT, "socket"));
  if ((netlink_refused && domain == AF_NETLINK) || !real) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return real(domain, type, protocol);
}
extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                          socklen_t to_len) {
  using sendto_fn = ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
  static sendto_fn real = reinterpret_cast<sendto_fn>(dlsym(RTLD_NEXT, "sendto"));
  struct nlmsghdr nlh;
  if (len >= sizeof(nlh))
    memcpy(&nlh, buf, sizeof(nlh));
  if ((stats_refused && len >= sizeof(nlh) && nlh.nlmsg_type == RTM_GETSTATS) || !real) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(fd, buf, len, flags, to, to_len);
}

namespace {

using namespace kiv::test;

std::string dump_reader(const char *path = netdev_class_path) {
  struct rpc_request rq;
  rpc_request_init(&rq, nullptr, nullptr, nullptr);
  netdev_reply_build(&rq, path);
  std::string out = typed_json(rq.buf.head);
  blob_buf_free(&rq.buf);
  return out;
}

std::string sysfs_reader(const char *path = netdev_class_path) {
  struct rpc_request rq;
  rpc_request_init(&rq, nullptr, nullptr, nullptr);
  netdev_reply_build_sysfs(&rq, path);
  std::string out = typed_json(rq.buf.head);
  blob_buf_free(&rq.buf);
  return out;
}

// Both readers at a moment when nothing counts: sysfs before and after the
// dump reader agree. Loopback and the veths see no traffic of their own
// here, so a quiet moment comes at once.
void expect_same_answers(const char *what) {
  std::string before, dump, after;
  for (int attempt = 0; attempt < 50; attempt++) {
    before = sysfs_reader();
    dump = dump_reader();
    after = sysfs_reader();
    if (before == after)
      break;
    usleep(100 * 1000);
  }
  ASSERT_EQ(before, after) << what << ": counters never held still";
  EXPECT_EQ(dump, before) << what;
}

// Ethernet frames sent on dev through a packet socket: broadcast or
// multicast, of an experimental type that no protocol takes.
void send_frames(const char *dev, int n, bool multicast) {
  int fd = socket(AF_PACKET, SOCK_RAW, htons(0x88b5));
  ASSERT_GE(fd, 0);
  struct sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(0x88b5);
  ll.sll_ifindex = static_cast<int>(if_nametoindex(dev));
  ASSERT_NE(ll.sll_ifindex, 0) << dev;
  unsigned char frame[100] = {};
  const unsigned char bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const unsigned char mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x42};
  memcpy(frame, multicast ? mcast : bcast, 6);
  frame[12] = 0x88, frame[13] = 0xb5;
  for (int i = 0; i < n; i++)
    ASSERT_EQ(sendto(fd, frame, sizeof(frame), 0, reinterpret_cast<sockaddr *>(&ll), sizeof(ll)),
              static_cast<ssize_t>(sizeof(frame)));
  close(fd);
}

// No link-local addresses, so nothing sends on its own.
const char *const zoo_script = R"(set -e
sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1
ip link add br0 type bridge stp_state 1
ip link add br1 type bridge stp_state 0
ip link add br2 type bridge
ip link add p0 type veth peer name p0peer
ip link add p1 type veth peer name p1peer
ip link set p0 master br0
ip link set p1 master br0
ip link add vx0 type vxlan id 42 dstport 4789 local 127.0.0.1
ip link set vx0 master br2
ip link set br2 up
ip link add up0 type veth peer name up0peer
ip link set up0 up
ip link set up0peer up
ip link add half0 type veth peer name half0peer
ip link set half0 up
ip link add mq0 type veth peer name mq0peer
ip link set mq0 mtu 1400 txqueuelen 0
ip link set mq0peer mtu 9000 txqueuelen 1
ip link set mq0peer promisc on
ip tuntap add dev tun0 mode tun
ip addr add 10.9.0.1 peer 10.9.0.2 dev tun0
ip link set tun0 up
ip tuntap add dev tun1 mode tun
ip tuntap add dev tap0 mode tap
ip link set tap0 up
ip addr add 10.4.0.1/24 dev tap0
ip addr add 10.1.0.1/24 brd + dev up0
ip addr add 10.1.1.1/24 brd + dev up0 label up0:1
ip addr add 10.2.0.1/16 dev up0
ip addr add 10.7.0.1 peer 10.7.0.2 dev up0peer
ip addr add fd00:1::1/64 dev up0 nodad
ip addr add fd00:9::1 peer fd00:9::2 dev up0 nodad
ip addr add fd00:2::1/128 dev tun0 nodad
ip addr add 192.168.5.5/24 dev br0
ip -6 addr add fd00:3::1/64 dev br0 nodad
ip link add abcdefghijklmno type veth peer name abcdefghijklmnp
)";

class Readers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    require_sandbox();
    ASSERT_EQ(sh(zoo_script), 0);
    // Counters that move: frames both ways over a live pair, and into a
    // pair whose peer is down, which drops them.
    send_frames("up0", 5, false);
    send_frames("up0peer", 3, true);
    send_frames("half0", 4, false);
  }
};

TEST_F(Readers, DeviceZooGivesTheSameAnswer) {
  expect_same_answers("the device zoo");
  std::string t = dump_reader();
  // The zoo did what it should: counts, a port's master, a dropped frame.
  EXPECT_NE(t.find(R"("up0":{"name":"up0")"), std::string::npos);
  EXPECT_NE(t.find(R"("master":"br0")"), std::string::npos);
  EXPECT_NE(t.find(R"("master":"br2")"), std::string::npos);
  EXPECT_EQ(sh("test $(cat /sys/class/net/up0/statistics/rx_packets) -ge 3 && "
               "test $(cat /sys/class/net/half0/statistics/tx_dropped) -ge 4 && "
               "test $(cat /sys/class/net/up0/statistics/tx_packets) -ge 5"),
            0);
  // and the dumps gave every fact of a kernel device, its counters too:
  // the answer came from them, not from sysfs
  struct link_dump d;
  ASSERT_TRUE(link_dump_read(&d));
  const struct link_dump_link *up0 = link_dump_find(&d, "up0");
  ASSERT_NE(up0, nullptr);
  EXPECT_GE(up0->stats[5], 3u) << "rx_packets";
  EXPECT_GE(up0->stats[4], 5u) << "tx_packets";
  link_dump_free(&d);

  // What changes later shows in both alike.
  ASSERT_EQ(sh("ip link set up0 mtu 1280 txqueuelen 7 && ip link set p1 nomaster && "
               "ip link set p0peer up && ip link set p0 up && ip link set br1 up && "
               "ip addr del 10.2.0.1/16 dev up0 && ip link set mq0peer promisc off"),
            0);
  send_frames("p0peer", 2, false);
  expect_same_answers("after the changes");
}

TEST_F(Readers, WithoutRouteNetlinkTheSysfsReaderAnswers) {
  // At a moment when nothing counts: the dump reader before and after the
  // refused one agree (a bridge coming up still drops a frame now and then).
  std::string normal, refused, no_stats, sysfs, after;
  for (int attempt = 0; attempt < 50; attempt++) {
    normal = dump_reader();
    netlink_refused = true;
    refused = dump_reader();
    sysfs = sysfs_reader();
    netlink_refused = false;
    stats_refused = true;
    no_stats = dump_reader();
    stats_refused = false;
    after = dump_reader();
    if (normal == after)
      break;
    usleep(100 * 1000);
  }
  ASSERT_EQ(normal, after) << "counters never held still";
  EXPECT_EQ(refused, sysfs);
  EXPECT_EQ(refused, normal);
  // without the stats dump the links are asked again, with their counters
  EXPECT_EQ(no_stats, normal);
  // and the refusals did refuse: no dumps at all, or a stats dump refused
  // and every link whole from the second link dump
  struct link_dump d;
  netlink_refused = true;
  EXPECT_FALSE(link_dump_read(&d));
  netlink_refused = false;
  stats_refused = true;
  ASSERT_TRUE(link_dump_read(&d));
  stats_refused = false;
  EXPECT_NE(link_dump_find(&d, "lo"), nullptr);
  EXPECT_EQ(d.n_stats, 0u);
  link_dump_free(&d);
}

// A tree mounted over /sys/class/net for the life of the guard.
class MountedTree {
 public:
  explicit MountedTree(const std::string &root) {
    ok_ = sh("mount --bind " + root + " /sys/class/net") == 0;
  }
  ~MountedTree() {
    if (ok_)
      sh("umount /sys/class/net");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

const std::string root = "/tmp/netdev-readers";

void file(const std::string &rel, const std::string &text) {
  write_file(root + "/" + rel, text);
}
void link(const std::string &rel, const std::string &target) {
  std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
  std::filesystem::create_symlink(target, root + "/" + rel);
}

TEST_F(Readers, SysfsTreesTheKernelCannotMake) {
  remove_path(root);
  // Names that the kernel does not have: every fact comes from the tree,
  // in both readers.
  file("plainfile", "+bond0\n");
  const char *states[] = {"unknown\n", "up\n", "down\n", "", "UP\n", "dormant\n"};
  for (size_t i = 0; i < std::size(states); i++)
    file("op" + std::to_string(i) + "/operstate", states[i]);
  const char *stp[] = {"0\n", "1\n", "2\n", ""};
  for (size_t i = 0; i < std::size(stp); i++) {
    std::string dev = "stp" + std::to_string(i);
    std::filesystem::create_directories(root + "/" + dev + "/brif");
    file(dev + "/bridge/stp_state", stp[i]);
    file(dev + "/bridge/bridge_id", "8000.02000000000" + std::to_string(i) + "\n");
  }
  for (const char *port : {"portB", "portA"})
    link(std::string("brports/brif/") + port, std::string("../../") + port + "/brport");
  const struct {
    const char *dev, *mtu, *qlen;
  } numbers[] = {{"num0", "0\n", "0\n"},
                 {"num1", "1\n", "1\n"},
                 {"numnan", "abc\n", "-5\n"},
                 {"numspace", " 9000\n", "12abc\n"},
                 {"numbig", "2147483647\n", "4294967295\n"}};
  for (const auto &n : numbers) {
    file(std::string(n.dev) + "/mtu", n.mtu);
    file(std::string(n.dev) + "/tx_queue_len", n.qlen);
  }
  file("ctr/statistics/rx_bytes", "5000000000\n");
  file("ctr/statistics/tx_bytes", "n/a\n");
  file("ctr/statistics/tx_packets", "4294967296");
  file("ctr/statistics/collisions", "  7 \n");
  link("port0/master", "../brports");
  link("portdeep/master",
       "../../../../../../../../../../../../../../../../devices/virtual/net/br-lan");
  file("portfile/master", "br0\n");
  file("wlan0/phy80211/index", "0\n");
  file("wlan1/phy80211/index", "\n");
  std::string longname(120, 'L');
  file(longname + "/operstate", "up\n");
  file(longname + "/statistics/rx_dropped", "3\n");
  // A kernel name in the tree: the reader of the dumps takes the kernel's
  // facts for it (whether it is wireless from the kernel's wireless class
  // too), and the tree only for what the dumps do not carry.
  file("lo/mtu", "1234\n");
  file("lo/operstate", "down\n");
  file("lo/statistics/rx_bytes", "99\n");
  file("lo/phy80211/index", "1\n");

  MountedTree m(root);
  ASSERT_TRUE(m.ok());
  std::string dump = dump_reader(), sysfs = sysfs_reader();
  std::string tree_lo = R"("lo":{"name":"lo","wireless":b:1,"up":b:0,"mtu":i32:1234,)";
  EXPECT_NE(sysfs.find(tree_lo), std::string::npos) << sysfs;
  EXPECT_NE(
      dump.find(R"("lo":{"name":"lo","wireless":b:0,"up":b:1,"mtu":i32:65536,"qlen":i32:1000,)"),
      std::string::npos)
      << dump;
  EXPECT_NE(sysfs.find(R"("rx_bytes":i64:99,)"), std::string::npos);
  EXPECT_EQ(dump.find(R"("rx_bytes":i64:99,)"), std::string::npos);
  // Apart from lo, the answers agree.
  auto without_lo = [](std::string s) {
    size_t at = s.find(R"("lo":{)");
    if (at == std::string::npos)
      return s;
    size_t end = s.find("}}", at) + 2;  // lo's table ends with its flags table
    if (s[end] == ',')
      end++;
    else if (s[at - 1] == ',')
      at--;
    return s.erase(at, end - at);
  };
  EXPECT_EQ(without_lo(dump), without_lo(sysfs));
  EXPECT_NE(without_lo(dump).find("portdeep"), std::string::npos);
}

}  // namespace

// The address part of a device table, from hand-made address lists that
// hold what a kernel list rarely shows: peer and broadcast flags together,
// entries without netmask or address, several link-layer entries.
#include <net/if.h>
#include <net/if_arp.h>

#include <string>

#include <gtest/gtest.h>

#include "core/rpc.h"
#include "harness.h"
#include "netdev/netdev.h"
#include "tests/plugin/netdev/fake_ifaddrs.h"
#include "tests/plugin/netdev/scratch.h"

namespace {

using namespace netdev_test;

const std::string zero_stats =
    R"("stats":{"rx_bytes":i64:0,"tx_bytes":i64:0,"tx_errors":i64:0,"rx_errors":i64:0,)"
    R"("tx_packets":i64:0,"rx_packets":i64:0,"multicast":i64:0,"collisions":i64:0,)"
    R"("rx_dropped":i64:0,"tx_dropped":i64:0})";

std::string flags(bool up, bool broadcast, bool promisc, bool loopback, bool noarp, bool multicast,
                  bool p2p) {
  auto b = [](bool v) { return v ? std::string("b:1") : std::string("b:0"); };
  return R"("flags":{"up":)" + b(up) + R"(,"broadcast":)" + b(broadcast) + R"(,"promisc":)" +
         b(promisc) + R"(,"loopback":)" + b(loopback) + R"(,"noarp":)" + b(noarp) +
         R"(,"multicast":)" + b(multicast) + R"(,"pointtopoint":)" + b(p2p) + "}";
}

// The tables of the given devices of the folder s, with addresses from list.
std::string tables(const Scratch &s, FakeList &list, std::initializer_list<const char *> names,
                   bool walk = false) {
  struct addr_index idx;
  if (walk)
    addr_index_walk(&idx, list.head());
  else
    addr_index_build(&idx, list.head());
  struct rpc_request rq;
  rpc_request_init(&rq, nullptr, nullptr, nullptr);
  for (const char *n : names)
    network_device_add(&rq, s.fd(), n, &idx);
  addr_index_free(&idx);
  std::string out = kiv::test::typed_json(rq.buf.head);
  blob_buf_free(&rq.buf);
  return out;
}

TEST(DeviceAddresses, PeerBroadcastAndFlagWord) {
  Scratch s;
  s.dir("ppp0");
  s.dir("ppp0x");
  const uint8_t ppp_hw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t eth_hw[8] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x11, 0x22};
  FakeList l;
  l.add("ppp0", std::nullopt, IFF_LOOPBACK);  // no address: ignored, flags too
  // Peer and broadcast flags together: the address is the peer.
  l.add("ppp0", inet("10.0.0.1"), IFF_UP | IFF_POINTOPOINT | IFF_BROADCAST, inet("255.255.255.255"),
        inet("10.0.0.2"));
  l.add("ppp0x", inet("10.9.9.9"), IFF_MULTICAST, inet("255.0.0.0"));
  l.add("ppp0", inet6("fe80::1"), IFF_UP);  // no netmask
  l.add("ppp0", inet("10.0.0.5"), IFF_BROADCAST, inet("255.255.255.0"), inet("10.0.0.255"));
  // An address in the shared place, but neither flag says what it is.
  l.add("ppp0", inet("10.0.0.6"), 0, inet("255.255.255.0"), inet("10.0.0.7"));
  // getifaddrs() repeats the entry's own address there when the kernel gave
  // no broadcast or peer address (IPv4 without "brd", a peer-less /32).
  l.add("ppp0", inet("10.0.0.8"), IFF_POINTOPOINT, inet("255.255.255.255"), inet("10.0.0.8"));
  l.add("ppp0", inet("10.0.0.9"), IFF_BROADCAST, inet("255.255.255.0"), inet("10.0.0.9"));
  l.add("ppp0", packet(ARPHRD_PPP, 7, ppp_hw, 0), IFF_NOARP);
  // Only the first link-layer entry counts, its flags included.
  l.add("ppp0", packet(ARPHRD_ETHER, 8, eth_hw), IFF_PROMISC);
  l.add("ppp0", inet6("2001:db8::1"), IFF_UP, inet6("ffff:ffff:ffff:ffff::"));
  l.add("ppp0", family_only(AF_UNIX), IFF_MULTICAST);  // another family: unused

  const std::string expected =
      R"({"ppp0":{"name":"ppp0","wireless":b:0,"up":b:0,"ipaddrs":[)"
      R"({"address":"10.0.0.1","netmask":"255.255.255.255","remote":"10.0.0.2"},)"
      R"({"address":"10.0.0.5","netmask":"255.255.255.0","broadcast":"10.0.0.255"},)"
      R"({"address":"10.0.0.6","netmask":"255.255.255.0"},)"
      R"({"address":"10.0.0.8","netmask":"255.255.255.255"},)"
      R"({"address":"10.0.0.9","netmask":"255.255.255.0"}],"ip6addrs":[)"
      R"({"address":"fe80::1","netmask":""},)"
      R"({"address":"2001:db8::1","netmask":"ffff:ffff:ffff:ffff::"}],)"
      R"("type":i32:512,"ifindex":i32:7,)" +
      zero_stats + "," + flags(true, true, false, false, true, false, true) + "}}";
  EXPECT_EQ(tables(s, l, {"ppp0"}), expected);
  EXPECT_EQ(tables(s, l, {"ppp0"}, true), expected) << "walking the list";
}

TEST(DeviceAddresses, EthernetMacAndNamesBeyondFifteen) {
  Scratch s;
  const std::string a = "abcdefghijklmnoA", b = "abcdefghijklmnoB";
  s.dir(a);
  s.dir(b);
  const uint8_t hw[8] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30, 0xde, 0xad};
  FakeList l;
  l.add(b, inet("10.0.2.1"), IFF_UP | IFF_BROADCAST, inet("255.255.255.0"), inet("10.0.2.255"));
  l.add(a, packet(ARPHRD_ETHER, 21, hw, 8), IFF_UP | IFF_MULTICAST);
  l.add(a, inet("10.0.1.1"), IFF_UP, inet("255.255.0.0"));
  l.add(b, packet(ARPHRD_ETHER, 22, hw, 6), IFF_BROADCAST);

  const std::string expected =
      "{\"" + a + "\":{\"name\":\"" + a +
      R"(","wireless":b:0,"up":b:0,"ipaddrs":[)"
      R"({"address":"10.0.1.1","netmask":"255.255.0.0"}],"ip6addrs":[],)"
      R"("mac":"02:00:5E:10:20:30","type":i32:1,"ifindex":i32:21,)" +
      zero_stats + "," + flags(true, false, false, false, false, true, false) + "},\"" + b +
      "\":{\"name\":\"" + b +
      R"(","wireless":b:0,"up":b:0,"ipaddrs":[)"
      R"({"address":"10.0.2.1","netmask":"255.255.255.0","broadcast":"10.0.2.255"}],"ip6addrs":[],)"
      R"("mac":"02:00:5E:10:20:30","type":i32:1,"ifindex":i32:22,)" +
      zero_stats + "," + flags(true, true, false, false, false, false, false) + "}}";
  EXPECT_EQ(tables(s, l, {a.c_str(), b.c_str()}), expected);
  EXPECT_EQ(tables(s, l, {a.c_str(), b.c_str()}, true), expected);
}

TEST(DeviceAddresses, NoListGivesEmptyArraysAndNoFlags) {
  Scratch s;
  s.dir("eth0");
  FakeList empty;
  const std::string expected =
      R"({"eth0":{"name":"eth0","wireless":b:0,"up":b:0,"ipaddrs":[],"ip6addrs":[],)" + zero_stats +
      "," + flags(false, false, false, false, false, false, false) + "}}";
  EXPECT_EQ(tables(s, empty, {"eth0"}), expected);
}

}  // namespace

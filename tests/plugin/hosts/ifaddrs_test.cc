// hints_from_ifaddrs on hand-made address lists.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;

namespace {

// Builds a getifaddrs-style list; the entries live as long as the builder.
class IfList {
 public:
  // The length field keeps the full size while the copy stops at the room in sll_addr. A 20-byte
  // address is thus announced as 20 but only its first 8 bytes are stored, enough to show that the
  // length is what rules it out.
  IfList &packet(const char *name, std::vector<uint8_t> mac) {
    auto &sa = storage_.emplace_back();
    auto *sll = reinterpret_cast<struct sockaddr_ll *>(&sa);
    sll->sll_family = AF_PACKET;
    sll->sll_halen = mac.size();
    memcpy(sll->sll_addr, mac.data(), std::min<size_t>(mac.size(), sizeof(sll->sll_addr)));
    return add(name, reinterpret_cast<struct sockaddr *>(sll));
  }
  IfList &inet(const char *name, const char *text) {
    auto &sa = storage_.emplace_back();
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&sa);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, text, &sin->sin_addr);
    return add(name, reinterpret_cast<struct sockaddr *>(sin));
  }
  IfList &inet6(const char *name, const char *text) {
    auto &sa = storage_.emplace_back();
    auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&sa);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sin6->sin6_addr);
    return add(name, reinterpret_cast<struct sockaddr *>(sin6));
  }
  // Sets nothing but the family, for entries that are neither hardware nor IP addresses.
  IfList &other(const char *name, int family) {
    auto &sa = storage_.emplace_back();
    sa.ss_family = family;
    return add(name, reinterpret_cast<struct sockaddr *>(&sa));
  }
  IfList &no_addr(const char *name) { return add(name, nullptr); }

  // Call this after the last entry is added: a further add may move the vector and leave the links
  // and the returned head dangling. Calling it again links everything anew.
  const struct ifaddrs *head() {
    // Writing the bound as i + 1 keeps an empty list from wrapping size() - 1 around. The last
    // entry keeps the null link it was created with.
    for (size_t i = 0; i + 1 < entries_.size(); i++)
      entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  IfList &add(const char *name, struct sockaddr *sa) {
    names_.emplace_back(name);
    struct ifaddrs ifa = {};
    // Points into the stored string, which must therefore stay where it is, as a short text may
    // lie inside the string object itself.
    ifa.ifa_name = names_.back().data();
    ifa.ifa_addr = sa;
    entries_.push_back(ifa);
    return *this;
  }
  // A deque leaves existing elements in place when it grows at the end, so the address pointers in
  // the entries stay valid. The same holds for the names.
  std::deque<struct sockaddr_storage> storage_;
  std::deque<std::string> names_;
  std::vector<struct ifaddrs> entries_;
};

const std::vector<uint8_t> mac_a = {0x02, 0, 0, 0, 0, 0x0a};
const std::vector<uint8_t> mac_b = {0x02, 0, 0, 0, 0, 0x0b};
const std::vector<uint8_t> mac_c = {0x02, 0, 0, 0, 0, 0x0c};

// The builder leaves ifa_flags at zero, so only the name and the zero hardware address set lo
// apart. Of all the interfaces here, eth0 alone has both a six-byte MAC and an IP address.
TEST(LocalInterfaces, WhoGivesAnEntry) {
  IfList l;
  l.packet("lo", {0, 0, 0, 0, 0, 0}).inet("lo", "127.0.0.1").inet6("lo", "::1");
  l.packet("eth1", mac_b);                                                  // no address
  l.packet("ib0", std::vector<uint8_t>(20, 0x11)).inet("ib0", "10.9.9.9");  // not six bytes
  l.inet("tun0", "10.8.0.1").no_addr("tun0");                               // no hardware address
  l.packet("eth0", mac_a).inet("eth0", "192.0.2.1").inet("eth0", "192.0.2.2");
  l.inet6("eth0", "fe80::1").inet6("eth0", "2001:db8::2").other("eth0", AF_UNIX);
  HintTable t;
  hints_from_ifaddrs(&t.dr, l.head());
  // Each interface keeps the last address of each family in list order.
  EXPECT_EQ(t.reply(), "{\"02:00:00:00:00:0A\":{\"ipv4\":\"192.0.2.2\",\"ipv6\":\"2001:db8::2\"}}");
}

// Sorted by name, br-lan comes before lan1 and lan2, so its IPv4 address wins although it is
// listed last. The IPv6 address comes from lan2, the only one of the three that has any.
TEST(LocalInterfaces, OneMacOnSeveralInterfacesTakesTheFirstNameInOrder) {
  IfList l;
  // A bridge and its ports, listed ports first.
  l.packet("lan2", mac_a).inet("lan2", "10.0.2.1").inet6("lan2", "2001:db8::2");
  l.packet("lan1", mac_a).inet("lan1", "10.0.1.1");
  l.packet("br-lan", mac_a).inet("br-lan", "192.168.1.1");
  // The address of a later interface fills only what is still empty.
  l.packet("wan", mac_c).inet6("wan", "2001:db8::c");
  // wan sorts before wan.2 and has already given 2001:db8::c, so 2001:db8::d is dropped while the
  // IPv4 address fills an open field.
  l.packet("wan.2", mac_c).inet("wan.2", "203.0.113.1").inet6("wan.2", "2001:db8::d");
  HintTable t;
  hints_from_ifaddrs(&t.dr, l.head());
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:0A\":{\"ipv4\":\"192.168.1.1\",\"ipv6\":\"2001:db8::2\"},"
            "\"02:00:00:00:00:0C\":{\"ipv4\":\"203.0.113.1\",\"ipv6\":\"2001:db8::c\"}}");
}

// The record exists before the interfaces are read: its IPv4 address stays, and only the IPv6
// address is added.
TEST(LocalInterfaces, FillOnlyWhatEarlierSourcesLeftEmpty) {
  IfList l;
  l.packet("eth0", mac_a).inet("eth0", "192.0.2.1").inet6("eth0", "2001:db8::1");
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:0a");
  struct in_addr known;
  inet_pton(AF_INET, "198.51.100.7", &known);
  host_hint_fill_ipv4(h, &known);
  hints_from_ifaddrs(&t.dr, l.head());
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:0A\":{\"ipv4\":\"198.51.100.7\",\"ipv6\":\"2001:db8::1\"}}");
}

TEST(LocalInterfaces, EmptyList) {
  HintTable t;
  hints_from_ifaddrs(&t.dr, nullptr);
  EXPECT_EQ(t.reply(), "{}");
}

}  // namespace

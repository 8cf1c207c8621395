// The reader of the kernel's dumps on messages made here: which link a
// name and an index find when the dumps repeat them, and under which name
// each address is filed.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdev/netdev.h"

namespace {

// One netlink message: its header, a family header, then attributes.
class message {
 public:
  message(uint16_t type, const void *hdr, size_t len) : bytes_(NLMSG_HDRLEN) {
    add_raw(hdr, len);
    auto *nlh = reinterpret_cast<struct nlmsghdr *>(bytes_.data());
    nlh->nlmsg_type = type;
  }
  message &attr(uint16_t type, const void *data, size_t len) {
    struct rtattr rta = {static_cast<unsigned short>(RTA_LENGTH(len)), type};
    add_raw(&rta, sizeof(rta));
    add_raw(data, len);
    return *this;
  }
  template <class T>
  message &attr(uint16_t type, T value) {
    return attr(type, &value, sizeof(value));
  }
  message &text(uint16_t type, const char *s) { return attr(type, s, strlen(s) + 1); }
  struct nlmsghdr *nlh() {
    auto *nlh = reinterpret_cast<struct nlmsghdr *>(bytes_.data());
    nlh->nlmsg_len = static_cast<uint32_t>(bytes_.size());
    return nlh;
  }

 private:
  void add_raw(const void *data, size_t len) {
    size_t at = bytes_.size();
    bytes_.resize(at + NLMSG_ALIGN(len));
    memcpy(bytes_.data() + at, data, len);
  }
  std::vector<uint8_t> bytes_;  // NLMSG_ALIGN keeps each piece 4-aligned
};

// A link with every fact the dump must give (complete: true) or without
// its counters.
message link(int32_t index, const char *name, uint32_t mtu, bool complete = true) {
  struct ifinfomsg ifi = {};
  ifi.ifi_index = index;
  message m(RTM_NEWLINK, &ifi, sizeof(ifi));
  const uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(index)};
  m.text(IFLA_IFNAME, name).attr(IFLA_ADDRESS, mac, sizeof(mac));
  m.attr(IFLA_MTU, mtu).attr(IFLA_TXQLEN, uint32_t{1000}).attr(IFLA_OPERSTATE, uint8_t{6});
  if (complete) {
    struct rtnl_link_stats64 stats = {};
    stats.rx_bytes = mtu;
    m.attr(IFLA_STATS64, stats);
  }
  return m;
}

message addr4(int32_t index, const char *text) {
  struct ifaddrmsg ifa = {};
  ifa.ifa_family = AF_INET;
  ifa.ifa_prefixlen = 24;
  ifa.ifa_index = static_cast<uint32_t>(index);
  struct in_addr a;
  inet_pton(AF_INET, text, &a);
  message m(RTM_NEWADDR, &ifa, sizeof(ifa));
  m.attr(IFA_LOCAL, a);
  return m;
}

struct dump {
  struct link_dump d = {};
  explicit dump(std::vector<message> msgs) {
    for (auto &m : msgs) {
      EXPECT_TRUE(link_dump_take_link(&d, m.nlh()));
      EXPECT_TRUE(link_dump_take_addr(&d, m.nlh()));
    }
    EXPECT_TRUE(link_dump_finish(&d));
  }
  ~dump() { link_dump_free(&d); }
  uint32_t mtu_of(const char *name) {
    const struct link_dump_link *l = link_dump_find(&d, name);
    return l ? l->mtu : 0;
  }
  std::string name_of(int32_t index) {
    const struct link_dump_link *l = link_dump_by_index(&d, index);
    return l ? l->name : "(none)";
  }
  // "name address" of every entry of the address list, in order
  std::vector<std::string> list() {
    std::vector<std::string> out;
    char text[INET6_ADDRSTRLEN];
    for (struct ifaddrs *e = link_dump_ifaddrs(&d); e; e = e->ifa_next)
      out.push_back(std::string(e->ifa_name) + " " + format_sockaddr(e->ifa_addr, text));
    return out;
  }
};

TEST(LinkDump, LastLinkOfANameFirstLinkOfAnIndex) {
  dump t({link(5, "a", 1500), link(5, "b", 1400), link(7, "a", 9000), link(8, "c", 1280, false),
          addr4(5, "10.0.0.5"), addr4(9, "10.0.0.9"), addr4(7, "10.0.0.7")});
  EXPECT_EQ(t.mtu_of("a"), 9000u);
  EXPECT_EQ(t.mtu_of("b"), 1400u);
  EXPECT_EQ(t.mtu_of("c"), 0u) << "a link without its counters is read from sysfs";
  EXPECT_EQ(t.mtu_of("d"), 0u);
  EXPECT_EQ(t.mtu_of("a-name-longer-than-ifnamsiz"), 0u);
  EXPECT_EQ(t.name_of(5), "a");
  EXPECT_EQ(t.name_of(7), "a");
  EXPECT_EQ(t.name_of(8), "c");
  EXPECT_EQ(t.name_of(9), "(none)");
  EXPECT_EQ(t.name_of(-5), "(none)");
  // link-layer entries in dump order, then the addresses under the name of
  // their index's link; one whose link the dump lacks is left out
  EXPECT_EQ(t.list(), (std::vector<std::string>{"a 02:00:00:00:00:05", "b 02:00:00:00:00:05",
                                                "a 02:00:00:00:00:07", "c 02:00:00:00:00:08",
                                                "a 10.0.0.5", "a 10.0.0.7"}));
}

TEST(LinkDump, ManyLinksEachFoundByNameAndIndex) {
  std::vector<message> msgs;
  for (int32_t i = 1; i <= 3000; i++)
    msgs.push_back(link(i * 7919 % 100003, ("veth" + std::to_string(i)).c_str(),
                        static_cast<uint32_t>(1000 + i)));
  dump t(std::move(msgs));
  for (int32_t i = 1; i <= 3000; i++) {
    std::string name = "veth" + std::to_string(i);
    ASSERT_EQ(t.mtu_of(name.c_str()), static_cast<uint32_t>(1000 + i)) << name;
    ASSERT_EQ(t.name_of(i * 7919 % 100003), name);
  }
}

TEST(LinkDump, NoLinksNothingFound) {
  dump t({addr4(1, "10.0.0.1")});
  EXPECT_EQ(t.mtu_of("lo"), 0u);
  EXPECT_EQ(t.name_of(1), "(none)");
  EXPECT_TRUE(t.list().empty());
}

}  // namespace

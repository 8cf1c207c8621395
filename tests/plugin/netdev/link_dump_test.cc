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

// The counters of one link as the stats dump gives them.
message stats_of(int32_t index, uint64_t rx_bytes) {
  struct if_stats_msg ifsm = {};
  ifsm.ifindex = static_cast<uint32_t>(index);
  message m(RTM_NEWSTATS, &ifsm, sizeof(ifsm));
  struct rtnl_link_stats64 stats = {};
  stats.rx_bytes = rx_bytes;
  m.attr(IFLA_STATS_LINK_64, stats);
  return m;
}

struct dump {
  struct link_dump d = {};
  explicit dump(std::vector<message> msgs) {
    for (auto &m : msgs) {
      EXPECT_TRUE(link_dump_take_link(&d, m.nlh()));
      EXPECT_TRUE(link_dump_take_addr(&d, m.nlh()));
      EXPECT_TRUE(link_dump_take_stats(&d, m.nlh()));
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

// A bridge is known by the kind its IFLA_LINKINFO names, exactly
// "bridge"; no kind, another kind, or a kind attribute cut short is none.
TEST(LinkDump, BridgesByTheirKind) {
  struct Case {
    const char *name;
    std::vector<uint8_t> linkinfo;  // the nested attributes; empty: none at all
    bool bridge;
  };
  auto kind = [](const char *text, size_t len) {
    std::vector<uint8_t> out(NLMSG_ALIGN(RTA_LENGTH(len)));
    struct rtattr rta = {static_cast<unsigned short>(RTA_LENGTH(len)), IFLA_INFO_KIND};
    memcpy(out.data(), &rta, sizeof(rta));
    memcpy(out.data() + sizeof(rta), text, len);
    return out;
  };
  const Case cases[] = {
      {"br0", kind("bridge", 7), true},    {"plain", {}, false},
      {"veth0", kind("veth", 5), false},   {"bridged", kind("bridge0", 8), false},
      {"nonul", kind("bridge", 6), false}, {"short", kind("brid", 5), false},
  };
  std::vector<message> msgs;
  int32_t index = 1;
  for (const Case &c : cases) {
    message m = link(index++, c.name, 1500);
    if (!c.linkinfo.empty())
      m.attr(IFLA_LINKINFO, c.linkinfo.data(), c.linkinfo.size());
    msgs.push_back(m);
  }
  dump t(std::move(msgs));
  for (const Case &c : cases) {
    const struct link_dump_link *l = link_dump_find(&t.d, c.name);
    ASSERT_NE(l, nullptr) << c.name;
    EXPECT_EQ(l->bridge, c.bridge) << c.name;
  }
}

// One received batch: the messages of this request are taken where they
// lie, up to NLMSG_DONE; those of another sequence number are passed over,
// an error or an interrupted dump fails the whole dump, and a message cut
// short at the batch's end is left out with everything after it.
TEST(LinkDump, BatchesTakenUpToTheirEnd) {
  struct Case {
    const char *what;
    std::vector<int> seqs;  // per link message; 0 stands for NLMSG_DONE, -1 for NLMSG_ERROR
    uint16_t flags;         // of every message
    size_t cut;             // bytes cut off the batch's end
    bool ok, done;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"whole", {7, 7, 0}, 0, 0, true, true, {"l0", "l1"}},
      {"more to come", {7, 7}, 0, 0, true, false, {"l0", "l1"}},
      {"another request's", {7, 3, 7, 0}, 0, 0, true, true, {"l0", "l2"}},
      {"after the end", {7, 0, 7}, 0, 0, true, true, {"l0"}},
      {"an error", {7, -1, 7}, 0, 0, false, false, {"l0"}},
      {"interrupted", {7, 7}, NLM_F_DUMP_INTR, 0, false, false, {}},
      {"cut short", {7, 7}, 0, 4, true, false, {"l0"}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> batch;
    int i = 0;
    for (int seq : c.seqs) {
      std::vector<uint8_t> bytes;
      if (seq > 0) {
        message m = link(i + 1, ("l" + std::to_string(i)).c_str(), 1500);
        struct nlmsghdr *nlh = m.nlh();
        nlh->nlmsg_seq = static_cast<uint32_t>(seq);
        bytes.assign(reinterpret_cast<uint8_t *>(nlh),
                     reinterpret_cast<uint8_t *>(nlh) + nlh->nlmsg_len);
      } else {
        // the end and the error carry an error record (0 and -EINVAL)
        struct {
          struct nlmsghdr nlh;
          struct nlmsgerr err;
        } end = {};
        end.nlh.nlmsg_len = sizeof(end);
        end.nlh.nlmsg_type = seq == 0 ? NLMSG_DONE : NLMSG_ERROR;
        end.nlh.nlmsg_seq = 7;
        end.err.error = seq == 0 ? 0 : -22;
        bytes.assign(reinterpret_cast<uint8_t *>(&end),
                     reinterpret_cast<uint8_t *>(&end) + sizeof(end));
      }
      reinterpret_cast<struct nlmsghdr *>(bytes.data())->nlmsg_flags = c.flags;
      batch.insert(batch.end(), bytes.begin(), bytes.end());
      i++;
    }
    std::vector<uint32_t> aligned(batch.size() / 4 + 1);
    memcpy(aligned.data(), batch.data(), batch.size());
    struct link_dump d = {};
    bool done = false;
    EXPECT_EQ(
        link_dump_take(&d, aligned.data(), batch.size() - c.cut, 7, link_dump_take_link, &done),
        c.ok)
        << c.what;
    EXPECT_EQ(done, c.done) << c.what;
    std::vector<std::string> names;
    for (uint32_t k = 0; k < d.n_links; k++)
      names.push_back(d.links[k].name);
    EXPECT_EQ(names, c.links) << c.what;
    link_dump_free(&d);
  }
}

// Attributes as the kernel files them: the last of a type counts, the
// nested-flag bit of a type is no part of it, an attribute whose length
// runs past the message ends the walk.
TEST(LinkDump, AttributesLastOfATypeAndCutTails) {
  message a = link(1, "first", 1500);
  a.text(IFLA_IFNAME, "second");
  message b = link(2, "flagged", 1500);
  b.attr(IFLA_MASTER | NLA_F_NESTED, uint32_t{9});
  message c = link(3, "cut", 1500);
  struct nlmsghdr *nlh = c.nlh();
  // an MTU attribute claiming more bytes than the message holds
  struct rtattr bad = {static_cast<unsigned short>(RTA_LENGTH(64)), IFLA_MTU};
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t *>(nlh),
                             reinterpret_cast<uint8_t *>(nlh) + nlh->nlmsg_len);
  bytes.insert(bytes.end(), reinterpret_cast<uint8_t *>(&bad),
               reinterpret_cast<uint8_t *>(&bad) + sizeof(bad));
  bytes.resize(bytes.size() + 4);
  reinterpret_cast<struct nlmsghdr *>(bytes.data())->nlmsg_len =
      static_cast<uint32_t>(bytes.size());
  std::vector<uint32_t> aligned(bytes.size() / 4 + 1);
  memcpy(aligned.data(), bytes.data(), bytes.size());

  struct link_dump d = {};
  EXPECT_TRUE(link_dump_take_link(&d, a.nlh()));
  EXPECT_TRUE(link_dump_take_link(&d, b.nlh()));
  EXPECT_TRUE(link_dump_take_link(&d, reinterpret_cast<struct nlmsghdr *>(aligned.data())));
  ASSERT_EQ(d.n_links, 3u);
  EXPECT_STREQ(d.links[0].name, "second");
  EXPECT_EQ(d.links[1].master, 9u);
  EXPECT_STREQ(d.links[2].name, "cut");
  EXPECT_EQ(d.links[2].mtu, 1500u) << "the cut attribute is left out";
  link_dump_free(&d);
}

// Links that came without their counters take them from the stats dump,
// by index, wherever its messages lie; a link that none names stays
// incomplete (read from sysfs), and counters of no link are dropped.
TEST(LinkDump, CountersFromTheStatsDump) {
  dump t({link(1, "lo", 65536, false), link(2, "eth0", 1500, false), link(3, "eth1", 1500, false),
          link(4, "old", 1400), stats_of(2, 222), stats_of(1, 111), stats_of(9, 999),
          stats_of(4, 444)});
  auto rx_bytes = [&](const char *name) -> int64_t {
    const struct link_dump_link *l = link_dump_find(&t.d, name);
    return l ? static_cast<int64_t>(l->stats[0]) : -1;
  };
  EXPECT_EQ(rx_bytes("lo"), 111);
  EXPECT_EQ(rx_bytes("eth0"), 222);
  EXPECT_EQ(rx_bytes("eth1"), -1) << "no counters: read from sysfs";
  EXPECT_EQ(rx_bytes("old"), 444) << "the stats dump's counters are the later ones";
}

TEST(LinkDump, NoLinksNothingFound) {
  dump t({addr4(1, "10.0.0.1")});
  EXPECT_EQ(t.mtu_of("lo"), 0u);
  EXPECT_EQ(t.name_of(1), "(none)");
  EXPECT_TRUE(t.list().empty());
}

}  // namespace

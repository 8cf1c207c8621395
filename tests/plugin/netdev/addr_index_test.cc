// The per-request address index must hand every device exactly the entries
// that a walk over the whole list would, in the same order.
#include <net/if.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdev/netdev.h"
#include "tests/plugin/netdev/fake_ifaddrs.h"

namespace {

using namespace netdev_test;

// Follows the cursor to its end, for a built index and a walk alike. The result holds the list's
// own pointers, so comparing two results checks that they are the same entries in the same order,
// not just equal ones.
std::vector<struct ifaddrs *> entries_of(const struct addr_index &idx, const char *name) {
  std::vector<struct ifaddrs *> out;
  struct addr_cursor cur = addr_index_find(&idx, name);
  while (struct ifaddrs *e = addr_index_next(&cur))
    out.push_back(e);
  return out;
}

// The reference: every entry of the list with this exact name and an address.
std::vector<struct ifaddrs *> scan(struct ifaddrs *list, const std::string &name) {
  std::vector<struct ifaddrs *> out;
  for (struct ifaddrs *e = list; e; e = e->ifa_next)
    if (e->ifa_name && e->ifa_addr && name == e->ifa_name)
      out.push_back(e);
  return out;
}

// Checks both the table and the walk fallback against the reference.
void expect_same_as_scan(FakeList &list, const std::set<std::string> &names) {
  // Left uninitialized, as addr_index_build and addr_index_walk fill them in.
  struct addr_index built, walk;
  addr_index_build(&built, list.head());
  addr_index_walk(&walk, list.head());
  // If the build had fallen back to walking, the "index" comparison below would only test the walk
  // a second time.
  EXPECT_FALSE(built.walk);
  for (const std::string &n : names) {
    auto expected = scan(list.head(), n);
    EXPECT_EQ(entries_of(built, n.c_str()), expected) << "index, " << n;
    EXPECT_EQ(entries_of(walk, n.c_str()), expected) << "walk, " << n;
  }
  addr_index_free(&built);
  addr_index_free(&walk);
}

// Entries that share one name text, as getifaddrs() and the kernel's dumps
// lay them out, are found by the text's address; a caller's own buffer,
// filled with one name after another as readdir() fills its entry, must
// still find each name's own entries.
TEST(AddrIndex, SharedNameTextsAndAReusedBuffer) {
  const int n = 300;
  std::vector<std::string> names;
  for (int i = 0; i < n; i++)
    names.push_back("veth" + std::to_string(i));
  std::vector<struct ifaddrs> nodes(3 * n);
  struct sockaddr_storage addr = {};
  addr.ss_family = AF_INET;
  // every name three times, the runs interleaved as a dump interleaves them
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < n; i++) {
      struct ifaddrs &e = nodes[static_cast<size_t>(k * n + i)];
      e.ifa_name = names[static_cast<size_t>(i)].data();
      e.ifa_addr = reinterpret_cast<struct sockaddr *>(&addr);
      e.ifa_flags = static_cast<unsigned>(k * n + i);
    }
  for (size_t i = 0; i + 1 < nodes.size(); i++)
    nodes[i].ifa_next = &nodes[i + 1];
  struct addr_index idx;
  addr_index_build(&idx, nodes.data());
  char buffer[IFNAMSIZ];
  for (int i = 0; i < n; i++) {
    const std::string &name = names[static_cast<size_t>(i)];
    auto expected = scan(nodes.data(), name);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(entries_of(idx, name.c_str()), expected) << "the list's text, " << name;
    snprintf(buffer, sizeof(buffer), "%s", name.c_str());
    EXPECT_EQ(entries_of(idx, buffer), expected) << "a reused buffer, " << name;
  }
  snprintf(buffer, sizeof(buffer), "%s", "veth300");
  EXPECT_TRUE(entries_of(idx, buffer).empty());
  addr_index_free(&idx);
}

TEST(AddrIndex, KeepsListOrderWithinADevice) {
  FakeList l;
  l.add("eth0", inet("10.0.0.1"));
  l.add("br-lan", inet("192.168.1.1"));
  l.add("eth0", inet6("fe80::1"));
  l.add("eth0", inet("10.0.0.2"));
  l.add("br-lan", family_only(AF_PACKET));
  l.add("eth0", inet6("2001:db8::1"));
  struct addr_index idx;
  addr_index_build(&idx, l.head());
  // The four eth0 entries lie at places 1, 3, 4 and 6, with both families mixed, so grouping by
  // family or reversing the order would show.
  auto eth0 = entries_of(idx, "eth0");
  ASSERT_EQ(eth0.size(), 4u);
  EXPECT_EQ(eth0, scan(l.head(), "eth0"));
  EXPECT_EQ(entries_of(idx, "br-lan").size(), 2u);
  EXPECT_TRUE(entries_of(idx, "wan").empty());
  addr_index_free(&idx);
}

TEST(AddrIndex, NamesMatchWholeAndExactly) {
  // Same first 15 characters (IFNAMSIZ - 1), prefixes of each other, case.
  FakeList l;
  // Exactly 15 characters, so names that add a letter to it differ only past the length of a
  // kernel interface name.
  std::string base = "abcdefghijklmno";
  std::set<std::string> names = {base,   base + "A", base + "B", base + "AB", "eth",
                                 "eth0", "eth0.1",   "ETH0",     ""};
  // Two passes over the nine names put other names between the two entries of each, so entries of
  // one name are never neighbours.
  for (int round = 0; round < 2; round++)
    for (const auto &n : names)
      l.add(n, inet(round ? "10.0.0.2" : "10.0.0.1"));
  expect_same_as_scan(l, names);
  struct addr_index idx;
  addr_index_build(&idx, l.head());
  for (const auto &n : names)
    EXPECT_EQ(entries_of(idx, n.c_str()).size(), 2u) << n;
  // Shares its first 15 characters with four names in the list, but must match none of them.
  EXPECT_TRUE(entries_of(idx, (base + "C").c_str()).empty());
  addr_index_free(&idx);
}

TEST(AddrIndex, EntriesWithoutNameOrAddressBelongToNoDevice) {
  FakeList l;
  l.add(std::nullopt, inet("10.0.0.9"));
  l.add("eth0", std::nullopt, IFF_UP);
  l.add("eth0", inet("10.0.0.1"));
  l.add(std::nullopt, std::nullopt);
  // An empty name is still a name: this entry is found under "", while those with a null name are
  // not found at all.
  l.add("", inet("10.0.0.3"));
  expect_same_as_scan(l, {"eth0", ""});
  struct addr_index idx;
  addr_index_build(&idx, l.head());
  // Two entries are named eth0, but only the one with an address counts.
  EXPECT_EQ(entries_of(idx, "eth0").size(), 1u);
  addr_index_free(&idx);
}

TEST(AddrIndex, EmptyListsAndListsWithoutMembers) {
  struct addr_index idx;
  // A null list is valid for both ways of setting up; the same idx can be set up again once it has
  // been freed.
  addr_index_build(&idx, nullptr);
  EXPECT_TRUE(entries_of(idx, "lo").empty());
  addr_index_free(&idx);
  addr_index_walk(&idx, nullptr);
  EXPECT_TRUE(entries_of(idx, "lo").empty());
  addr_index_free(&idx);

  FakeList l;
  // Here the list has entries, but none with both a name and an address, so "lo" must come out
  // empty.
  l.add(std::nullopt, inet("10.0.0.1"));
  l.add("lo", std::nullopt);
  expect_same_as_scan(l, {"lo"});
}

TEST(AddrIndex, ManyDevicesInShuffledOrder) {
  // Many names, sharing long prefixes, their entries interleaved.
  std::mt19937 rng(12345);
  // A third of the names begin with the same 20 characters and differ only in the number after
  // them. The fixed seed makes each run build the same list.
  std::vector<std::string> pool;
  for (int i = 0; i < 1500; i++)
    pool.push_back((i % 3 ? "veth" : "br-averyverylongname") + std::to_string(i));
  FakeList l;
  std::set<std::string> names;
  for (int i = 0; i < 6000; i++) {
    const std::string &n = pool[rng() % pool.size()];
    // Added even if the entry below gets no name or address, so some lookups may expect nothing.
    names.insert(n);
    switch (rng() % 4) {
      case 0: l.add(n, inet("10.1.2.3")); break;
      case 1: l.add(n, inet6("fd00::1")); break;
      case 2: l.add(n, family_only(AF_PACKET)); break;
      default: l.add(rng() % 2 ? std::optional<std::string>(n) : std::nullopt, std::nullopt);
    }
  }
  // Names no entry has: "absent0" is unlike the others, while "veth" is the beginning of many of
  // them.
  names.insert("absent0");
  names.insert("veth");
  expect_same_as_scan(l, names);
}

}  // namespace

// neighbour_cb on hand-made dump messages: which entries reach the table,
// and how the receive loop's flag follows the messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <vector>

extern "C" {
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
}

#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;

namespace {

// Builds single neighbour messages in memory and passes them straight to neighbour_cb, with no
// socket involved. A default Neighbour describes an entry that is taken, so a case changes just
// the property it is about; build encodes it and feed delivers it. The effect shows in the table's
// reply and in dr.pending, which the callbacks update to say whether more messages are expected.
const std::vector<uint8_t> mac1 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

std::vector<uint8_t> addr(int af, const char *text) {
  std::vector<uint8_t> out(af == AF_INET ? 4 : 16);
  inet_pton(af, text, out.data());
  return out;
}

struct Neighbour {
  uint16_t type = RTM_NEWNEIGH;
  uint16_t flags = NLM_F_MULTI;
  uint8_t family = AF_INET;
  uint16_t state = NUD_REACHABLE;
  std::vector<uint8_t> dst = addr(AF_INET, "192.0.2.7");
  std::vector<uint8_t> lladdr = mac1;
  bool with_dst = true, with_lladdr = true;
  // Any value below the full size makes a message with a truncated header and no attributes.
  size_t ndmsg_len = sizeof(struct ndmsg);
};

// The caller owns the message and must free it.
struct nl_msg *build(const Neighbour &n) {
  struct nl_msg *msg = nlmsg_alloc_simple(n.type, n.flags);
  struct ndmsg ndm = {};
  ndm.ndm_family = n.family;
  ndm.ndm_state = n.state;
  nlmsg_append(msg, &ndm, n.ndmsg_len, NLMSG_ALIGNTO);
  // Attributes go in only after a whole ndmsg. Behind a 4-byte piece they would fill the place of
  // the missing 8 bytes, and the message would no longer be too short.
  if (n.ndmsg_len == sizeof(ndm)) {
    if (n.with_dst)
      nla_put(msg, NDA_DST, n.dst.size(), n.dst.data());
    if (n.with_lladdr)
      nla_put(msg, NDA_LLADDR, n.lladdr.size(), n.lladdr.data());
  }
  return msg;
}

// The message is freed before the table is read, so a record that pointed into it instead of
// holding a copy would show up here.
int feed(HintTable &t, const Neighbour &n) {
  struct nl_msg *msg = build(n);
  int ret = neighbour_cb(msg, &t.dr);
  nlmsg_free(msg);
  return ret;
}

// Keeps the default link-layer address, so this entry lands on the same record as the IPv4 one.
Neighbour v6(uint16_t state = NUD_STALE) {
  Neighbour n;
  n.family = AF_INET6;
  n.state = state;
  n.dst = addr(AF_INET6, "2001:db8::7");
  return n;
}

struct Case {
  const char *what;
  Neighbour n;
  const char *reply;
};

const char *const taken4 = "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.7\"}}";

std::vector<Case> cases() {
  std::vector<Case> c;
  // Each case starts from a fresh default entry, so changes do not add up across cases.
  auto with = [](auto change) {
    Neighbour n;
    change(n);
    return n;
  };
  c.push_back({"reachable", Neighbour{}, taken4});
  c.push_back({"stale IPv6", v6(), "{\"02:00:00:00:00:01\":{\"ipv6\":\"2001:db8::7\"}}"});
  // NOARP does not exclude an entry by itself: PERMANENT | NOARP is 0x80 | 0x40, and the 0x80 bit
  // is enough for it to be taken.
  for (uint16_t state : {NUD_INCOMPLETE, NUD_STALE, NUD_DELAY, NUD_PROBE, NUD_FAILED, NUD_PERMANENT,
                         NUD_PERMANENT | NUD_NOARP, NUD_REACHABLE | NUD_NOARP})
    c.push_back(
        {"a state with a bit besides NOARP", with([&](Neighbour &n) { n.state = state; }), taken4});
  c.push_back({"NOARP alone", with([](Neighbour &n) { n.state = NUD_NOARP; }), "{}"});
  c.push_back({"NONE", with([](Neighbour &n) { n.state = NUD_NONE; }), "{}"});
  c.push_back({"bridge family", with([](Neighbour &n) { n.family = AF_BRIDGE; }), "{}"});
  c.push_back({"a deletion", with([](Neighbour &n) { n.type = RTM_DELNEIGH; }), "{}"});
  c.push_back({"no destination", with([](Neighbour &n) { n.with_dst = false; }), "{}"});
  c.push_back({"no link-layer address", with([](Neighbour &n) { n.with_lladdr = false; }), "{}"});
  c.push_back(
      {"one-byte link-layer address (tun)", with([](Neighbour &n) { n.lladdr = {0x08}; }), "{}"});
  c.push_back(
      {"five-byte link-layer address", with([](Neighbour &n) { n.lladdr.resize(5); }), "{}"});
  c.push_back(
      {"IPv4 destination of three bytes", with([](Neighbour &n) { n.dst.resize(3); }), "{}"});
  // The family promises 16 bytes but the attribute holds 4, so taking it would mean reading past
  // its end.
  Neighbour short6 = v6();
  short6.dst = addr(AF_INET, "192.0.2.7");
  c.push_back({"IPv6 destination of four bytes", short6, "{}"});
  c.push_back({"ndmsg cut short", with([](Neighbour &n) { n.ndmsg_len = 4; }), "{}"});
  return c;
}

// The callback returns NL_SKIP for taken and ignored entries alike, so only the reply tells them
// apart.
TEST(NeighbourCb, EntriesTakenAndPassedOver) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    HintTable t;
    EXPECT_EQ(feed(t, c.n), NL_SKIP);
    EXPECT_EQ(t.reply(), c.reply);
  }
}

TEST(NeighbourCb, BothFamiliesOnOneMacFillOneRecordAndTheLaterEntryWins) {
  HintTable t;
  feed(t, Neighbour{});
  feed(t, v6());
  Neighbour later;
  later.dst = addr(AF_INET, "192.0.2.99");
  feed(t, later);
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.99\",\"ipv6\":\"2001:db8::7\"}}");
}

// A neighbour entry replaces an address that is already there, unlike the interface source, which
// only fills open fields.
TEST(NeighbourCb, OverwritesWhatTheRecordHeld) {
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:01");
  struct in_addr other;
  inet_pton(AF_INET, "198.51.100.1", &other);
  host_hint_fill_ipv4(h, &other);
  feed(t, Neighbour{});
  EXPECT_EQ(t.reply(), taken4);
}

// The flag must follow ignored messages as well, and in both directions: it goes from 1 to 0, back
// to 1 and to 0 again. Otherwise a skipped message could end the loop early or keep it waiting.
TEST(NeighbourCb, PendingFollowsTheMultipartFlagOfEveryMessage) {
  HintTable t;
  Neighbour single;
  single.flags = 0;
  Neighbour skipped_multi;
  skipped_multi.type = RTM_NEWLINK;

  t.dr.pending = 1;
  feed(t, single);
  EXPECT_EQ(t.dr.pending, 0);
  feed(t, skipped_multi);  // passed over, but still multipart
  EXPECT_EQ(t.dr.pending, 1);
  skipped_multi.flags = 0;
  feed(t, skipped_multi);
  EXPECT_EQ(t.dr.pending, 0);
}

// The null arguments show that neither callback needs the message or the error to stop the loop.
// Pending is set again in between so that the second one has something to clear.
TEST(NeighbourCb, FinishAndErrorEndTheLoop) {
  HintTable t;
  t.dr.pending = 1;
  EXPECT_EQ(neighbour_finish_cb(nullptr, &t.dr), NL_STOP);
  EXPECT_EQ(t.dr.pending, 0);
  t.dr.pending = 1;
  EXPECT_EQ(neighbour_error_cb(nullptr, nullptr, &t.dr), NL_STOP);
  EXPECT_EQ(t.dr.pending, 0);
}

}  // namespace

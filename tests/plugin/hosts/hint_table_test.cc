// The host table: keys, order and the merge rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/reply_limit.h"
#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;

namespace {

// Drives the host table through its record getter, its fill and replace calls and the answer it
// writes. A MAC text goes through ether_aton to bytes and then to a record; the two helpers here
// make the address bytes the fill calls take. Writing the answer empties the table, so a record
// pointer is good only until the next reply.
struct in_addr v4(const char *text) {
  struct in_addr a = {};
  inet_pton(AF_INET, text, &a);
  return a;
}

struct in6_addr v6(const char *text) {
  struct in6_addr a = {};
  inet_pton(AF_INET6, text, &a);
  return a;
}

TEST(HostHintTable, KeyIsWrittenFromTheBytesWhateverTheTextCase) {
  HintTable t;
  struct host_hint *lower = t.get("0a:bc:de:f0:12:34");
  struct host_hint *upper = t.get("0A:BC:DE:F0:12:34");
  ASSERT_NE(lower, nullptr);
  // The same pointer, not just an equal key: the second call found the first one's record.
  EXPECT_EQ(lower, upper);
  EXPECT_STREQ(static_cast<const char *>(lower->node.key), "0A:BC:DE:F0:12:34");
}

TEST(HostHintTable, NoBytesNoRecord) {
  HintTable t;
  EXPECT_EQ(host_hint_get(&t.dr, nullptr), nullptr);
  // ether_aton gives null for this text, so the getter sees the same null as in the line above.
  EXPECT_EQ(t.get("not-a-mac"), nullptr);
  EXPECT_TRUE(avl_is_empty(&t.dr.hints));
  EXPECT_EQ(t.reply(), "{}");
}

TEST(HostHintTable, RecordsComeOutInAscendingByteOrder) {
  HintTable t;
  // Five texts, four records, as 0a:00:00:00:00:00 comes twice. 09:ff:ff:ff:ff:ff must precede it,
  // so the first byte outweighs the rest.
  for (const char *mac : {"ff:00:00:00:00:01", "0a:00:00:00:00:00", "09:ff:ff:ff:ff:ff",
                          "00:00:00:00:00:02", "0a:00:00:00:00:00"})
    ASSERT_NE(t.get(mac), nullptr);
  EXPECT_EQ(t.reply(),
            "{\"00:00:00:00:00:02\":{},\"09:FF:FF:FF:FF:FF\":{},"
            "\"0A:00:00:00:00:00\":{},\"FF:00:00:00:00:01\":{}}");
  EXPECT_TRUE(avl_is_empty(&t.dr.hints));
}

TEST(HostHintTable, FillKeepsTheFirstValueReplaceTakesTheLast) {
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:01");
  ASSERT_NE(h, nullptr);
  struct in_addr a1 = v4("192.0.2.1"), a2 = v4("192.0.2.2");
  struct in6_addr b1 = v6("2001:db8::1"), b2 = v6("2001:db8::2");
  host_hint_fill_ipv4(h, &a1);
  host_hint_fill_ipv4(h, &a2);
  host_hint_fill_ipv6(h, &b1);
  host_hint_fill_ipv6(h, &b2);
  host_hint_fill_name(h, nullptr);  // no name leaves the field open
  host_hint_fill_name(h, "first");
  host_hint_fill_name(h, "second");
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.1\",\"ipv6\":\"2001:db8::1\",\"name\":"
            "\"first\"}}");

  // The reply released the earlier record; this one starts with no fields set.
  h = t.get("02:00:00:00:00:01");
  host_hint_fill_name(h, "local");
  host_hint_replace_name(h, "resolved");
  host_hint_replace_name(h, "again");
  EXPECT_EQ(t.reply(), "{\"02:00:00:00:00:01\":{\"name\":\"again\"}}");
}

TEST(HostHintTable, NameIsACopy) {
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:01");
  char name[] = "printer";
  host_hint_fill_name(h, name);
  name[0] = 'X';
  EXPECT_EQ(t.reply(), "{\"02:00:00:00:00:01\":{\"name\":\"printer\"}}");
}

// The table stops growing once its answer would outgrow one bus message:
// what it holds then still fits, and little room is left unused.
TEST(HostHintTable, StopsAtTheBusLimit) {
  HintTable t;
  struct in_addr a = v4("255.255.255.255");
  // Both addresses have the longest plain texts of their family, 15 and 39 characters.
  struct in6_addr b = v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  const std::string name(40, 'n');
  uint32_t made = 0;
  for (uint32_t i = 0; i < (1u << 24); i++) {
    // The counter fills bytes two to four, so each round makes a new record: i = 258 gives
    // 02:00:00:01:02:00.
    uint8_t mac[6] = {2, 0, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), 0};
    struct host_hint *h = host_hint_get(&t.dr, mac);
    if (!h)
      break;
    made++;
    host_hint_fill_ipv4(h, &a);
    host_hint_fill_ipv6(h, &b);
    host_hint_fill_name(h, name.c_str());
  }
  ASSERT_TRUE(t.dr.hints_full);
  // Full: neither a new record nor a name on a known one is taken.
  uint8_t first[6] = {2, 0, 0, 0, 0, 0};
  struct host_hint *h = host_hint_get(&t.dr, first);
  ASSERT_NE(h, nullptr);
  host_hint_replace_name(h, "x");
  host_hint_fill_name(h, "y");
  // The loop gave this record a name of 40 characters, so null means that the refused replace has
  // also dropped the old name.
  EXPECT_EQ(h->name, nullptr);

  t.dr.hints_full = false;  // to see what the table would have answered
  blob_buf_init(&t.dr.rq.buf, 0);
  host_hints_write(&t.dr);
  const size_t len = blob_raw_len(t.dr.rq.buf.head);
  EXPECT_LE(len, reply_max_len) << made << " records";
  // A limit that cut in far too early would pass the check above; this one demands more than nine
  // tenths of the room.
  EXPECT_GT(len, reply_max_len / 10 * 9) << made << " records";
}

}  // namespace

// The lookup's arguments, the names of its answer and the written answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;
using kiv::test::typed_json;

namespace {

// Covers the three steps around a lookup without a bus: collecting the addresses to ask for,
// applying the names of an answer, and writing the table. The two setters store addresses directly
// in a record, past the rule that keeps a first value. A failed ASSERT in them ends only the
// helper, not the test that called it. Answers are built as blobs in the form the resolver would
// send, including malformed ones.
void set4(struct host_hint *h, const char *text) {
  struct in_addr a;
  ASSERT_EQ(inet_pton(AF_INET, text, &a), 1);
  h->ipv4 = a;
}

void set6(struct host_hint *h, const char *text) {
  struct in6_addr a;
  ASSERT_EQ(inet_pton(AF_INET6, text, &a), 1);
  h->ipv6 = a;
}

// The text is made before the buffer is freed. It is typed, so the expected strings also pin the
// integer type of timeout and limit.
std::string lookup_args(HintTable &t, bool *any) {
  struct blob_buf args = {};
  *any = host_hints_lookup_args(&t.dr, &args);
  std::string text = typed_json(args.head);
  blob_buf_free(&args);
  return text;
}

TEST(LookupArgs, OneAddressPerHostInMacOrderIpv4First) {
  HintTable t;
  struct host_hint *both = t.get("02:00:00:00:00:03");
  set4(both, "192.0.2.3");
  set6(both, "2001:db8::3");
  set6(t.get("02:00:00:00:00:01"), "2001:db8:0:0:0:0:0:1");
  t.get("02:00:00:00:00:02");  // no address
  host_hint_fill_name(t.get("02:00:00:00:00:04"), "name-only");
  set4(t.get("0a:00:00:00:00:00"), "10.0.0.10");
  bool any = false;
  EXPECT_EQ(lookup_args(t, &any),
            "{\"addrs\":[\"2001:db8::1\",\"192.0.2.3\",\"10.0.0.10\"],\"timeout\":i32:250,"
            "\"limit\":i32:3}");
  EXPECT_TRUE(any);
}

TEST(LookupArgs, NothingToLookUp) {
  HintTable empty;
  // Starts as true so that the false expected below must come from the call.
  bool any = true;
  lookup_args(empty, &any);
  EXPECT_FALSE(any);

  HintTable bare;
  bare.get("02:00:00:00:00:01");
  host_hint_fill_name(bare.get("02:00:00:00:00:02"), "x");
  any = true;
  lookup_args(bare, &any);
  EXPECT_FALSE(any);
}

// Answers built by hand, for the names they give.
struct Answer {
  struct blob_buf buf = {};
  Answer() { blob_buf_init(&buf, 0); }
  ~Answer() { blob_buf_free(&buf); }
  // Adding the same address twice keeps both entries in order, which the duplicate case relies on.
  Answer &name(const char *addr, const char *name) {
    blobmsg_add_string(&buf, addr, name);
    return *this;
  }
};

TEST(ApplyNames, NamesMatchByAddressBytesAndReplaceLocalNames) {
  HintTable t;
  struct host_hint *a = t.get("02:00:00:00:00:01");
  set4(a, "192.0.2.1");
  host_hint_fill_name(a, "from-lease");
  struct host_hint *b = t.get("02:00:00:00:00:02");
  set4(b, "192.0.2.2");
  set6(b, "2001:db8::2");
  struct host_hint *c = t.get("02:00:00:00:00:03");
  set6(c, "2001:db8::abcd:3");
  struct host_hint *d = t.get("02:00:00:00:00:04");
  set4(d, "192.0.2.4");
  host_hint_fill_name(d, "kept");
  t.get("02:00:00:00:00:05");

  Answer ans;
  ans.name("192.0.2.1", "alpha")
      .name("2001:db8::2", "bravo-by-v6")                // not the address that was sent
      .name("2001:DB8:0000:0:0:0:ABCD:0003", "charlie")  // another text form
      .name("::ffff:192.0.2.4", "mapped")                // an IPv6 text: no IPv4 match
      .name("192.0.2.99", "nobody")
      .name("not-an-address", "junk")
      .name("0.0.0.0", "zero")  // no address names no host
      .name("::", "zero6");
  // This entry and the table after it have a key that matches a host, so only the type of their
  // value can rule them out. The inner name field must not be picked up either, and the host stays
  // "kept".
  blobmsg_add_u32(&ans.buf, "192.0.2.4", 7);  // not a string
  void *tbl = blobmsg_open_table(&ans.buf, "192.0.2.4");
  blobmsg_add_string(&ans.buf, "name", "table");
  blobmsg_close_table(&ans.buf, tbl);

  host_hints_apply_names(&t.dr, ans.buf.head);
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.1\",\"name\":\"alpha\"},"
            "\"02:00:00:00:00:02\":{\"ipv4\":\"192.0.2.2\",\"ipv6\":\"2001:db8::2\",\"name\":"
            "\"bravo-by-v6\"},"
            "\"02:00:00:00:00:03\":{\"ipv6\":\"2001:db8::abcd:3\",\"name\":\"charlie\"},"
            "\"02:00:00:00:00:04\":{\"ipv4\":\"192.0.2.4\",\"name\":\"kept\"},"
            "\"02:00:00:00:00:05\":{}}");
}

// The MAC ending in 09 is added first, so the choice of 01 follows key order and not insertion.
// Both addresses lead to that record, which is called shared, then shared6, and ends as
// shared-again.
TEST(ApplyNames, ASharedAddressNamesOnlyTheLowestMacAndTheLastEntryStays) {
  HintTable t;
  for (const char *mac : {"02:00:00:00:00:09", "02:00:00:00:00:01", "0a:00:00:00:00:00"}) {
    set4(t.get(mac), "192.0.2.50");
    set6(t.get(mac), "2001:db8::50");
  }
  Answer ans;
  ans.name("192.0.2.50", "shared")
      .name("2001:db8::50", "shared6")
      .name("192.0.2.50", "shared-again");
  host_hints_apply_names(&t.dr, ans.buf.head);
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.50\",\"ipv6\":\"2001:db8::50\",\"name\":"
            "\"shared-again\"},"
            "\"02:00:00:00:00:09\":{\"ipv4\":\"192.0.2.50\",\"ipv6\":\"2001:db8::50\"},"
            "\"0A:00:00:00:00:00\":{\"ipv4\":\"192.0.2.50\",\"ipv6\":\"2001:db8::50\"}}");
}

// A null answer and one with no entries must have the same effect: none.
TEST(ApplyNames, NoAnswerKeepsTheLocalNames) {
  HintTable t;
  struct host_hint *a = t.get("02:00:00:00:00:01");
  set4(a, "192.0.2.1");
  host_hint_fill_name(a, "local");
  host_hints_apply_names(&t.dr, nullptr);
  Answer empty;
  host_hints_apply_names(&t.dr, empty.buf.head);
  EXPECT_EQ(t.reply(), "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.1\",\"name\":\"local\"}}");
}

// An answer from another process may hold entries whose texts are not
// terminated inside them; they are passed over, never read past.
TEST(ApplyNames, UnterminatedEntriesArePassedOver) {
  HintTable t;
  set4(t.get("02:00:00:00:00:01"), "192.0.2.1");
  set4(t.get("02:00:00:00:00:02"), "192.0.2.2");
  Answer ans;
  ans.name("192.0.2.1", "abc");
  ans.name("192.0.2.2", "good");
  // Overwrite the first entry's string terminator and its padding.
  struct blob_attr *first = static_cast<struct blob_attr *>(blob_data(ans.buf.head));
  char *value = static_cast<char *>(blobmsg_data(first));
  size_t len = blobmsg_data_len(first);
  // Makes sure the pointer is at the intended value before it is overwritten.
  ASSERT_EQ(std::string(value), "abc");
  // For "abc" the length is 4, three letters and the terminator, so the value becomes "zzzz" with
  // no end inside the entry. Key and lengths stay intact, which lets the walk go on to the second
  // entry and its name.
  memset(value, 'z', len);
  host_hints_apply_names(&t.dr, ans.buf.head);
  EXPECT_EQ(t.reply(),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.1\"},"
            "\"02:00:00:00:00:02\":{\"ipv4\":\"192.0.2.2\",\"name\":\"good\"}}");
}

// The fields are set in the reverse of the order they are written in, so the output order cannot
// come from the calls. The mapped IPv6 address stays in the ipv6 field and is not turned into an
// IPv4 one.
TEST(Write, FieldsInOrderAndTheTableEmptied) {
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:01");
  host_hint_fill_name(h, "n");
  set6(h, "::ffff:192.0.2.1");
  set4(h, "192.0.2.1");
  t.get("00:00:00:00:00:01");
  EXPECT_EQ(t.reply(),
            "{\"00:00:00:00:00:01\":{},"
            "\"02:00:00:00:00:01\":{\"ipv4\":\"192.0.2.1\",\"ipv6\":\"::ffff:192.0.2.1\",\"name\":"
            "\"n\"}}");
  EXPECT_TRUE(avl_is_empty(&t.dr.hints));
  // A second reply works on the emptied table and repeats nothing from the first.
  EXPECT_EQ(t.reply(), "{}");
}

}  // namespace

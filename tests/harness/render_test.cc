// The typed and compact renderings of bus messages, including malformed
// ones that a broken service or plugin might send.
#include <endian.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.h"

extern "C" {
#include <libubox/blobmsg.h>
}

using kiv::test::compact_json;
using kiv::test::typed_json;

namespace {

// An empty root message, freed with the test. blob_buf_init looks at the struct's old contents, so
// b must be zeroed first. A saved copy of b.head goes stale when growth moves the buffer, so the
// tests read it afresh after adding.
struct Buf {
  blob_buf b;
  Buf() {
    std::memset(&b, 0, sizeof b);
    blob_buf_init(&b, 0);
  }
  ~Buf() { blob_buf_free(&b); }
};

TEST(Render, EveryTypeNested) {
  Buf m;
  blobmsg_add_string(&m.b, "name", "lo");
  blobmsg_add_u8(&m.b, "up", 1);
  blobmsg_add_u8(&m.b, "down", 0);
  blobmsg_add_u16(&m.b, "s", 5);
  blobmsg_add_u32(&m.b, "mtu", 65536);
  // Stored as 0xffffffff and rendered as a signed int32, hence -1.
  blobmsg_add_u32(&m.b, "neg", static_cast<uint32_t>(-1));
  blobmsg_add_u64(&m.b, "big", 1ull << 40);
  blobmsg_add_double(&m.b, "d", 1.5);
  void *t = blobmsg_open_table(&m.b, "stats");
  blobmsg_add_u64(&m.b, "rx_bytes", 0);
  blobmsg_close_table(&m.b, t);
  void *a = blobmsg_open_array(&m.b, "addrs");
  blobmsg_add_string(&m.b, nullptr, "a");
  blobmsg_add_u32(&m.b, nullptr, 2);
  void *e = blobmsg_open_table(&m.b, nullptr);
  blobmsg_close_table(&m.b, e);
  blobmsg_close_array(&m.b, a);
  // An attribute with a name and no value bytes renders as null in both forms.
  blobmsg_add_field(&m.b, BLOBMSG_TYPE_UNSPEC, "nothing", nullptr, 0);

  EXPECT_EQ(typed_json(m.b.head),
            R"({"name":"lo","up":b:1,"down":b:0,"s":i16:5,"mtu":i32:65536,"neg":i32:-1,)"
            R"("big":i64:1099511627776,"d":d:1.5,"stats":{"rx_bytes":i64:0},)"
            R"("addrs":["a",i32:2,{}],"nothing":null})");
  EXPECT_EQ(compact_json(m.b.head),
            R"({"name":"lo","up":true,"down":false,"s":5,"mtu":65536,"neg":-1,)"
            R"("big":1099511627776,"d":1.5,"stats":{"rx_bytes":0},)"
            R"("addrs":["a",2,{}],"nothing":null})");
}

TEST(Render, EmptyAndEscaped) {
  Buf m;
  EXPECT_EQ(typed_json(m.b.head), "{}");
  blobmsg_add_string(&m.b, "q\"k", "a\\b\n\t\x01");
  EXPECT_EQ(compact_json(m.b.head), R"({"q\"k":"a\\b\n\t\u0001"})");
  EXPECT_EQ(typed_json(nullptr), "null");
}

// Hand-made frames: each word is one big-endian 32-bit value.
std::vector<uint32_t> words(std::initializer_list<uint32_t> w) {
  std::vector<uint32_t> v;
  for (uint32_t x : w)
    v.push_back(htobe32(x));
  return v;
}

// Borrows the vector's storage, which must outlive the pointer; uint32_t words give the 4-byte
// alignment of a bus message.
const blob_attr *as_msg(const std::vector<uint32_t> &v) {
  return reinterpret_cast<const blob_attr *>(v.data());
}

// How much is printed shows where reading stopped. If the length or name fails, the container gets
// just the mark; if the value fails, its key is already out. The int32 of length 10 has 4 bytes of
// header, 4 of name and 2 of value, so it gives {"a":<malformed>}. In the first failing case the
// root's 12 bytes leave 8 for a child that claims 12.
TEST(Render, MalformedAttributesAreMarked) {
  constexpr uint32_t ext = BLOB_ATTR_EXTENDED;
  // len counts the 4-byte header but not padding; the extended flag is added separately so that a
  // case can leave it out.
  auto hdr = [](uint32_t type, uint32_t len) { return (type << BLOB_ATTR_ID_SHIFT) | len; };
  struct Case {
    const char *what;
    std::vector<uint32_t> msg;
    const char *typed;
  } cases[] = {
      // name "a" (namelen 1, 2+1+1 -> 4 bytes of header), then an int32.
      {"well formed", words({hdr(0, 16), ext | hdr(BLOBMSG_TYPE_INT32, 12), 0x00016100, 7}),
       R"({"a":i32:7})"},
      {"child longer than its container",
       words({hdr(0, 12), ext | hdr(BLOBMSG_TYPE_INT32, 12), 0x00016100, 7}), "{<malformed>}"},
      {"int32 with two bytes",
       words({hdr(0, 16), ext | hdr(BLOBMSG_TYPE_INT32, 10), 0x00016100, 0}),
       R"({"a":<malformed>})"},
      {"string without its NUL",
       words({hdr(0, 16), ext | hdr(BLOBMSG_TYPE_STRING, 12), 0x00016100, 0x78787878}),
       R"({"a":<malformed>})"},
      {"name past the attribute", words({hdr(0, 12), ext | hdr(BLOBMSG_TYPE_INT8, 8), 0x00406100}),
       "{<malformed>}"},
      {"not a blobmsg attribute", words({hdr(0, 12), hdr(BLOBMSG_TYPE_INT32, 8), 7}),
       "{<malformed>}"},
      {"unknown type", words({hdr(0, 16), ext | hdr(42, 12), 0x00016100, 7}),
       R"({"a":<malformed>})"},
      {"header shorter than itself", words({hdr(0, 8), hdr(0, 2)}), "{<malformed>}"},
      {"root shorter than a header", words({hdr(0, 2)}), "<malformed>"},
      {"good member then a bad one",
       words({hdr(0, 24), ext | hdr(BLOBMSG_TYPE_INT8, 9), 0x00016100, 0x01000000,
              ext | hdr(BLOBMSG_TYPE_TABLE, 5), 0}),
       R"({"a":b:1,<malformed>})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(typed_json(as_msg(c.msg)), c.typed) << c.what;
}

TEST(Render, DeepNestingStopsInsteadOfOverflowing) {
  Buf m;
  std::vector<void *> open;
  // blobmsg_open_table returns an offset, not an address, so the cookies stay valid while the
  // buffer grows. 300 levels exceed the renderer's limit of 128.
  for (int i = 0; i < 300; i++)
    open.push_back(blobmsg_open_table(&m.b, "t"));
  // Innermost first: closing a table sets its length and makes its parent the open one again.
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    blobmsg_close_table(&m.b, *it);
  std::string out = typed_json(m.b.head);
  EXPECT_NE(out.find("<malformed>"), std::string::npos);
  // rfind from position 0 matches at the start only: the outer levels are still rendered.
  EXPECT_EQ(out.rfind("{\"t\":", 0), 0u);
}

}  // namespace

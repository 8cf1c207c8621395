// A table laid out whole must be byte for byte what the blobmsg calls of
// the same fields make: the answer's readers parse it as blobmsg.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/rpc.h"
#include "netdev/table_layout.h"

namespace {

std::vector<uint8_t> bytes_of(const struct blob_buf *b) {
  const auto *at = reinterpret_cast<const uint8_t *>(b->head);
  return std::vector<uint8_t>(at, at + blob_raw_len(b->head));
}

// Names and texts of every length modulo four, nested tables and arrays,
// unnamed members, each integer width; and a table past the local room.
TEST(TableLayout, SameBytesAsBlobmsg) {
  for (size_t members : {size_t{1}, size_t{3}, size_t{400}}) {
    struct blob_buf want = {};
    blob_buf_init(&want, 0);
    void *t = blobmsg_open_table(&want, "dev0");
    blobmsg_add_string(&want, "name", "dev0");
    blobmsg_add_u8(&want, "up", 1);
    blobmsg_add_u32(&want, "mtu", 1500);
    blobmsg_add_u64(&want, "rx_bytes", 0x123456789abcdefull);
    void *a = blobmsg_open_array(&want, "ports");
    for (size_t i = 0; i < members; i++)
      blobmsg_add_string(&want, nullptr, std::string(i % 7, 'p').c_str());
    blobmsg_close_array(&want, a);
    void *e = blobmsg_open_table(&want, nullptr);
    blobmsg_add_string(&want, "abc", "");
    blobmsg_add_string(&want, "abcd", "x");
    blobmsg_add_string(&want, "abcde", "xy");
    blobmsg_close_table(&want, e);
    blobmsg_close_table(&want, t);

    struct blob_buf got = {};
    blob_buf_init(&got, 0);
    struct table_layout l;
    table_layout_init(&l);
    size_t dev = table_layout_open(&l, "dev0");
    table_layout_text(&l, "name", "dev0");
    table_layout_bool(&l, "up", true);
    table_layout_u32(&l, "mtu", 1500);
    table_layout_u64(&l, "rx_bytes", 0x123456789abcdefull);
    size_t ports = table_layout_open(&l, "ports");
    for (size_t i = 0; i < members; i++)
      table_layout_text(&l, {}, std::string(i % 7, 'p').c_str());
    table_layout_close(&l, ports, BLOBMSG_TYPE_ARRAY);
    size_t entry = table_layout_open(&l, {});
    table_layout_text(&l, "abc", "");
    table_layout_text(&l, "abcd", "x");
    table_layout_text(&l, "abcde", "xy");
    table_layout_close(&l, entry, BLOBMSG_TYPE_TABLE);
    table_layout_close(&l, dev, BLOBMSG_TYPE_TABLE);
    EXPECT_EQ(l.bytes != l.local, members == 400) << "the heap only past the local room";
    table_layout_put(&l, &got);
    table_layout_free(&l);

    EXPECT_EQ(bytes_of(&got), bytes_of(&want)) << members << " members";
    blob_buf_free(&want);
    blob_buf_free(&got);
  }
}

// A table that outgrows one bus message is not laid out, and the answer
// it was for fails as one whose buffer could not grow.
TEST(TableLayout, PastTheAnswersLimitTheAnswerFails) {
  std::string big(reply_max_len, 'x');
  struct rpc_request rq;
  rpc_request_init(&rq, nullptr, nullptr, nullptr);
  struct table_layout l;
  table_layout_init(&l);
  size_t t = table_layout_open(&l, "dev");
  table_layout_text(&l, "name", big.c_str());
  table_layout_close(&l, t, BLOBMSG_TYPE_TABLE);
  EXPECT_TRUE(l.failed);
  EXPECT_TRUE(reply_fits(&rq.buf));
  table_layout_put(&l, &rq.buf);
  table_layout_free(&l);
  EXPECT_FALSE(reply_fits(&rq.buf));
  blob_buf_free(&rq.buf);
}

}  // namespace

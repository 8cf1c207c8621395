// Reply buffers and the bus's message limit: what reply_fits lets go out,
// and how a buffer that could not grow stays refused until its next reset.
#include <string>

#include <gtest/gtest.h>

#include "core/rpc.h"

namespace {

constexpr size_t largest_table = KIV_BUS_MAX_MSGLEN - bus_frame_room;

// Fills buf's root table to size bytes with one string field; false when
// the buffer refused to grow.
bool fill(struct blob_buf *b, size_t size) {
  size_t text = size - 13;
  auto *p =
      static_cast<char *>(blobmsg_alloc_string_buffer(b, "s", static_cast<unsigned>(text + 1)));
  if (!p)
    return false;
  memset(p, 'x', text);
  p[text] = 0;
  blobmsg_add_string_buffer(b);
  return true;
}

struct ReplyBuf : ::testing::Test {
  struct blob_buf b = {nullptr, reply_grow, 0, nullptr};
  void TearDown() override { blob_buf_free(&b); }
};

TEST_F(ReplyBuf, FitsUpToTheLimitWithRoomForTheFrame) {
  struct {
    size_t size;
    bool grown, fits;
  } cases[] = {
      {16, true, true},
      {largest_table, true, true},
      {largest_table + 4, true, false},        // held, but too large to send
      {KIV_BUS_MAX_MSGLEN + 4, false, false},  // never held at all
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(blob_buf_init(&b, 0), 0);
    EXPECT_EQ(fill(&b, c.size), c.grown);
    if (c.grown) {
      EXPECT_EQ(blob_pad_len(b.head), c.size);
    }
    EXPECT_EQ(reply_fits(&b), c.fits);
    EXPECT_LE(static_cast<size_t>(b.buflen), static_cast<size_t>(KIV_BUS_MAX_MSGLEN));
  }
}

// A failed growth leaves a table that looks complete and small: it must
// still be refused, and the next reset must clear that.
TEST_F(ReplyBuf, FailedGrowthRefusedUntilReset) {
  ASSERT_EQ(blob_buf_init(&b, 0), 0);
  blobmsg_add_string(&b, "before", "kept");
  EXPECT_FALSE(fill(&b, KIV_BUS_MAX_MSGLEN + 4));
  blobmsg_add_string(&b, "after", "small");
  EXPECT_LT(blob_pad_len(b.head), 100u);
  EXPECT_FALSE(reply_fits(&b));

  ASSERT_EQ(blob_buf_init(&b, 0), 0);
  EXPECT_TRUE(reply_fits(&b));
  blobmsg_add_string(&b, "again", "fine");
  EXPECT_TRUE(reply_fits(&b));
  EXPECT_EQ(blob_id(b.head), 0u);
}

// Buffers with libubox's own growth (upstream call arguments): only the
// size counts.
TEST(ReplyFits, PlainBuffersBySize) {
  struct blob_buf b = {};
  EXPECT_FALSE(reply_fits(&b));  // never set up
  ASSERT_EQ(blob_buf_init(&b, 0), 0);
  EXPECT_TRUE(reply_fits(&b));
  ASSERT_TRUE(fill(&b, largest_table + 4));
  EXPECT_FALSE(reply_fits(&b));
  blob_buf_free(&b);
}

}  // namespace

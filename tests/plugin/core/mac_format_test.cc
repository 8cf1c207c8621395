// format_mac_at: six bytes as upper-case colon-separated text in the
// caller's room of 18 bytes.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/rpc.h"

namespace {

TEST(FormatMac, SixBytesUpperCaseInOrder) {
  struct {
    uint8_t mac[6];
    const char *text;
  } cases[] = {
      {{0x00, 0x1a, 0xff, 0x0b, 0xc0, 0x7e}, "00:1A:FF:0B:C0:7E"},
      {{0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "FF:FF:FF:FF:FF:FF"},
      {{0x02, 0x4a, 0x11, 0x30, 0x00, 0x01}, "02:4A:11:30:00:01"},
  };
  for (const auto &c : cases) {
    // Six bytes more than the text takes (12 digits, 5 colons and the NUL make 18), all set to
    // '#', so a write into the tail shows and a missing NUL fails the text comparison.
    char room[24];
    memset(room, '#', sizeof(room));
    format_mac_at(room, c.mac);
    EXPECT_STREQ(room, c.text);
    EXPECT_EQ(std::string(room + 18, 6), "######") << "written past its 18 bytes";
  }
}

TEST(FormatMac, EachCallerKeepsItsOwnText) {
  const uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
  char first[18], second[18];
  // Both calls run before either check: if the second call touched the first caller's text, the
  // comparison of first would fail.
  format_mac_at(first, a);
  format_mac_at(second, b);
  EXPECT_STREQ(first, "01:02:03:04:05:06");
  EXPECT_STREQ(second, "0A:0B:0C:0D:0E:0F");
}

}  // namespace

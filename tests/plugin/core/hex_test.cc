// The hex digit table both ways, against the C library's answers in the C
// locale, and the all-zero test of hardware addresses.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/mac_format.h"

namespace {

TEST(Hex, ValueOfEveryByteAsStrtolReadsOneDigit) {
  for (int c = 0; c < 256; c++) {
    char text[2] = {static_cast<char>(c), '\0'};
    char *end = nullptr;
    long v = strtol(text, &end, 16);
    // strtol skips white space and takes a sign: only a digit counts here
    int want = isxdigit(c) && end == text + 1 ? static_cast<int>(v) : -1;
    EXPECT_EQ(hex_value(static_cast<char>(c)), want) << "byte " << c;
  }
}

TEST(Hex, DigitsAsPrintfWritesThemAndBack) {
  for (unsigned v = 0; v < 16; v++) {
    char lower[4], upper[4];
    snprintf(lower, sizeof(lower), "%x", v);
    snprintf(upper, sizeof(upper), "%X", v);
    EXPECT_EQ(hex_digit(v), lower[0]);
    EXPECT_EQ(hex_digit(v, true), upper[0]);
    // only the low four bits count
    EXPECT_EQ(hex_digit(v | 0x50), lower[0]);
    EXPECT_EQ(hex_value(hex_digit(v)), static_cast<int>(v));
    EXPECT_EQ(hex_value(hex_digit(v, true)), static_cast<int>(v));
  }
}

TEST(MacIsZero, OnlyAllSixBytesZero) {
  const uint8_t zero[6] = {};
  EXPECT_TRUE(mac_is_zero(zero));
  for (int at = 0; at < 6; at++)
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      uint8_t mac[6] = {};
      mac[at] = bit;
      EXPECT_FALSE(mac_is_zero(mac)) << "byte " << at << " = " << int{bit};
    }
}

}  // namespace

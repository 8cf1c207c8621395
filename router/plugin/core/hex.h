// Hexadecimal digits, both ways: the one table that every text of the
// plugin writes them from (addresses in lower case, hardware addresses in
// upper case) and reads them with (either case).
#pragma once

#include <stdint.h>

// The sixteen digits in lower case, then in upper case.
inline constexpr char hex_digits[] = "0123456789abcdef0123456789ABCDEF";

// The digit of the low four bits of v.
constexpr char hex_digit(unsigned v, bool upper = false) {
  return hex_digits[(upper ? 16 : 0) + (v & 0xf)];
}

// The value of a hexadecimal digit of either case, or -1 for any other
// character (isxdigit() in the C locale).
inline int hex_value(char c) {
  static constexpr auto values = [] {
    struct {
      int8_t v[256];
    } t = {};
    for (auto &v : t.v)
      v = -1;
    for (int d = 0; d < 32; d++)
      t.v[static_cast<unsigned char>(hex_digits[d])] = static_cast<int8_t>(d & 0xf);
    return t;
  }();
  return values.v[static_cast<unsigned char>(c)];
}

// The byte that the two hexadecimal digits at p spell, or a value above
// 0xff where either is none: one lookup a digit and no branch, so that a
// reader of many pairs ORs the results and looks once at the end.
inline unsigned hex_pair(const char *p) {
  static constexpr auto values = [] {
    struct {
      uint16_t v[256];
    } t = {};
    for (auto &v : t.v)
      v = 0x100;  // shifted or not, above 0xff
    for (int d = 0; d < 32; d++)
      t.v[static_cast<unsigned char>(hex_digits[d])] = static_cast<uint16_t>(d & 0xf);
    return t;
  }();
  return static_cast<unsigned>(values.v[static_cast<unsigned char>(p[0])] << 4 |
                               values.v[static_cast<unsigned char>(p[1])]);
}

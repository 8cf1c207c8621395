// Hardware addresses: whether there is one, and as text, written in
// place.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>

#include "core/hex.h"

// Whether the six bytes at mac are all zero: a record that names no
// hardware address holds that.
inline bool mac_is_zero(const uint8_t *mac) {
  static constexpr uint8_t none[6] = {};
  return memcmp(mac, none, sizeof(none)) == 0;
}

// The upper-case digit pair of every byte, so that an address is written
// with six copies.
inline constexpr auto mac_hex_pairs = [] {
  std::array<char, 512> t = {};
  for (unsigned v = 0; v < 256; v++) {
    t[2 * v] = hex_digit(v >> 4, true);
    t[2 * v + 1] = hex_digit(v, true);
  }
  return t;
}();

// Six bytes as "AA:BB:CC:DD:EE:FF" and a NUL at out, which has room for
// its 18 bytes.
inline void format_mac_at(char *out, const uint8_t *mac) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // the text in three stores: "AA:BB:CC", ":DD:EE:F", "F\0"
  auto pair = [mac](int i) {
    uint16_t p;
    memcpy(&p, &mac_hex_pairs[2 * static_cast<size_t>(mac[i])], 2);  // no sign to extend
    return static_cast<uint64_t>(p);
  };
  constexpr uint64_t colon = ':';
  uint64_t first = pair(0) | colon << 16 | pair(1) << 24 | colon << 40 | pair(2) << 48;
  uint64_t p5 = pair(5);
  uint64_t second = colon | pair(3) << 8 | colon << 24 | pair(4) << 32 | colon << 48 | p5 << 56;
  uint16_t last = static_cast<uint16_t>(p5 >> 8);
  memcpy(out, &first, 8);
  memcpy(out + 8, &second, 8);
  memcpy(out + 16, &last, 2);
#else
  for (int i = 0; i < 6; i++) {
    memcpy(out + 3 * i, &mac_hex_pairs[2 * mac[i]], 2);
    out[3 * i + 2] = ':';
  }
  out[17] = '\0';  // over the last colon's place
#endif
}

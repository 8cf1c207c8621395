// Address texts both ways, as inet_pton reads them and inet_ntop writes
// them, and hardware addresses as ether_aton reads them, without the C
// library's per-character strchr, tolower and per-group sprintf: a lease
// file of 100,000 lines parses and prints every address.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "leases/lease.h"

// Reads the len characters at text as an address of family af (AF_INET or
// AF_INET6) into *a, or returns false (and leaves *a alone) where
// inet_pton would return 0 for them as a string. *canonical, when asked
// for: whether the text is exactly what inet_ntop writes for *a.
bool lease_addr_parse(int af, const char *text, size_t len, union lease_addr *a,
                      bool *canonical = nullptr);
// lease_addr_parse for a text with lease_field_slack bytes readable from
// text whatever len is, as a field of a lease line has: read in vectors.
bool lease_addr_parse_field(int af, const char *text, size_t len, union lease_addr *a,
                            bool *canonical);
// Whether the len characters at text (with lease_field_slack bytes
// readable from text) are an IPv6 address exactly as inet_ntop writes it,
// decided from the text's shape alone, without reading the address: true
// only when lease_addr_parse_field would read it and call it canonical
// (false also for some texts it would, which are left to it).
#if defined(__SSE2__)
// The bytes of v in [lo, hi] (both below 128), with one add and one
// signed compare: the add moves hi to 127, so that the range is all that
// stays above the compare's bound while everything else wraps below it.
inline __m128i lease_addr_in_range(__m128i v, char lo, char hi) {
  __m128i t = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(127 - hi)));
  return _mm_cmpgt_epi8(t, _mm_set1_epi8(static_cast<char>(126 - (hi - lo))));
}

// lease_addr_v6_as_written for a len of 2 to 32.
bool lease_addr_v6_as_written_wide(const char *text, size_t len);
#endif
inline bool lease_addr_v6_as_written(const char *text, size_t len) {
#if defined(__SSE2__)
  return len - 2 <= 30 && lease_addr_v6_as_written_wide(text, len);
#else
  (void)text;
  (void)len;
  return false;
#endif
}
// Whether the len characters at text (with 8 bytes readable from text)
// may be an IPv6 address: every IPv6 text has a colon among its first
// five characters (a group has at most four digits); no IPv4 text or
// prefix length has one. Inline: most fields it turns down cost no call.
inline bool lease_addr_may_be_v6(const char *text, size_t len) {
  size_t head = len < 5 ? len : 5;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // the first eight bytes at once: a byte is 0 where a colon was, found
  // with the borrow of a subtraction
  uint64_t v;
  memcpy(&v, text, 8);
  v ^= 0x3a3a3a3a3a3a3a3aull;
  uint64_t hit = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  return (hit & ((1ull << (8 * head)) - 1)) != 0;
#else
  bool colon = false;
  for (size_t i = 0; i < head; i++)
    colon |= text[i] == ':';
  return colon;
#endif
}

// The hardware address at the NUL-terminated text as ether_aton reads it
// into out[6], or false (and out left alone).
bool lease_hw_parse(const char *text, uint8_t out[6]);
// The same for the len characters at text (no NUL among them).
bool lease_hw_parse_field(const char *text, size_t len, uint8_t out[6]);
// The address in family af as inet_ntop writes it.
const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]);
// The same, returning the length of the text.
size_t lease_addr_format(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]);

// Value of each hexadecimal digit, either case; 0xff for anything else.
inline constexpr auto lease_hex_table = [] {
  std::array<uint8_t, 256> t = {};
  for (auto &v : t)
    v = 0xff;
  for (int c = 0; c < 10; c++)
    t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++)
    t['a' + c] = t['A' + c] = static_cast<uint8_t>(10 + c);
  return t;
}();

inline uint8_t lease_hex_value(char c) {
  return lease_hex_table[static_cast<unsigned char>(c)];
}

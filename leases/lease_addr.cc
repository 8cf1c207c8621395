// Address texts both ways. Written: lower-case hex, the longest run of two
// or more zero groups as "::" (the first of equal runs), IPv4-compatible
// and -mapped tails dotted. Read: what inet_pton accepts, no more.
#include "leases/lease_addr.h"
#include "plugin/text.h"

#include <arpa/inet.h>
#include <string.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Part n (0 the first) of a dotted quad as it lies in the address's
// four bytes, read as one number in memory order.
inline uint32_t lease_addr_v4_part(unsigned part, int n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return part << (8 * n);
#else
  return part << (8 * (3 - n));
#endif
}

// Dotted quad between s and end: four decimal parts of 0..255 without
// leading zeros.
//
// Results are gathered in registers and stored whole: a read of bytes
// just stored one by one waits for every one of them to land.
bool lease_addr_parse_v4(const char *s, const char *end, uint8_t out[4]) {
  uint32_t b = 0;  // the parts, first part first, in memory order
  int n = 0, digits = 0;
  unsigned part = 0;
  for (const char *p = s;; p++) {
    if (p == end || *p == '.') {
      if (!digits || n == 4)
        return false;
      b |= lease_addr_v4_part(part, n);
      n++;
      part = 0;
      digits = 0;
      if (p == end)
        break;
      continue;
    }
    if (*p < '0' || *p > '9' || (digits && part == 0))
      return false;
    part = part * 10 + static_cast<unsigned>(*p - '0');
    digits++;
    if (part > 255)
      return false;
  }
  if (n != 4)
    return false;
  memcpy(out, &b, 4);
  return true;
}

// For each set of zero groups (bit i: group i is 0), the longest run of
// two or more, the first of equal ones: start << 4 | length, 0 for none.
constexpr auto lease_addr_zero_run = [] {
  std::array<uint8_t, 256> t = {};
  for (unsigned m = 0; m < 256; m++) {
    unsigned best = 0, best_len = 0;
    for (unsigned i = 0, run = 0; i < 8; i++) {
      run = (m >> i & 1) ? run + 1 : 0;
      if (run > best_len) {
        best_len = run;
        best = i + 1 - run;
      }
    }
    t[m] = static_cast<uint8_t>(best_len < 2 ? 0 : best << 4 | best_len);
  }
  return t;
}();

// The groups of an IPv6 text as they are read, kept as the address's
// 128 bits in two registers: those after the "::" (or all, without one)
// shifted in from the right, those before it set aside. Nothing is
// stored until the address is whole.
struct lease_groups {
  uint64_t hi = 0, lo = 0;    // the groups since the "::", the last lowest
  uint64_t fhi = 0, flo = 0;  // the groups before it, likewise
  int n = 0, gap = -1;        // groups so far; how many stood before "::"

  void add(unsigned g) {
    hi = hi << 16 | lo >> 48;
    lo = lo << 16 | g;
    n++;
  }
  void mark_gap() {
    fhi = hi;
    flo = lo;
    hi = lo = 0;
    gap = n;
  }
};

// For the 16-bit groups of x (the first highest), a bit per zero group,
// the first group's lowest.
unsigned lease_addr_zero_groups(uint64_t x) {
  constexpr uint64_t low15 = 0x7fff7fff7fff7fffull;
  uint64_t z = ~(((x & low15) + low15) | x | low15) >> 15;  // bit 0 of each zero group
  // gathered by one multiply into bits 48 (the first group) to 51: the
  // products land on distinct bits, so nothing carries
  constexpr uint64_t gather = 1ull | 1ull << 17 | 1ull << 34 | 1ull << 51;
  return static_cast<unsigned>((z * gather) >> 48 & 0xf);
}

// The address of the groups read into out. other: the text had an
// upper-case digit or a leading zero; dotted: its last 32 bits were a
// dotted quad.
bool lease_addr_v6_store(const struct lease_groups &gr, bool other, bool dotted, uint8_t out[16],
                         bool *canonical) {
  int n = gr.n, gap = gr.gap;
  if (gap >= 0 ? n == 8 : n != 8)  // "::" must stand for at least one group
    return false;
  uint64_t hi = gr.hi, lo = gr.lo;
  if (gap > 0) {  // the groups before the gap at the front
    unsigned s = 16 * static_cast<unsigned>(8 - gap);
    if (s >= 64) {
      hi |= gr.flo << (s - 64);
    } else {
      hi |= gr.fhi << s | gr.flo >> (64 - s);
      lo |= gr.flo << s;
    }
  }
  unsigned zero = lease_addr_zero_groups(hi) | lease_addr_zero_groups(lo) << 4;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t m0 = __builtin_bswap64(hi), m1 = __builtin_bswap64(lo);
#else
  uint64_t m0 = hi, m1 = lo;
#endif
  // one 16-byte store, where there is one, for a reader of all 16
  typedef uint64_t pair __attribute__((vector_size(16)));
  pair v = {m0, m1};
  memcpy(out, &v, 16);
  // written back: the longest zero run as "::", the dotted tails dotted
  // (IPv4-compatible ::a.b.c.d and IPv4-mapped ::ffff:a.b.c.d)
  unsigned run = lease_addr_zero_run[zero];
  bool dotted_out = run == 6 || (run == 5 && (lo >> 32 & 0xffff) == 0xffff);
  *canonical = !other && dotted_out == dotted &&
               run == (gap >= 0 ? static_cast<unsigned>(gap << 4 | (8 - n)) : 0u);
  return true;
}

// lease_addr_parse_v4 for a field: the text's own length known and
// lease_field_slack bytes readable from s, so that each part is taken
// whole, its digits read ahead of the checks that bound them.
bool lease_addr_parse_v4_field(const char *s, size_t len, uint8_t out[4]) {
  const char *p = s, *end = s + len;
  uint32_t b = 0;  // the parts, first part first, in memory order
  for (int n = 0; n < 4; n++) {
    if (n && (p >= end || *p++ != '.'))
      return false;
    unsigned d0 = static_cast<unsigned>(p[0] - '0'), d1 = static_cast<unsigned>(p[1] - '0'),
             d2 = static_cast<unsigned>(p[2] - '0');
    size_t left = static_cast<size_t>(end - p);
    unsigned part;
    if (!left || d0 > 9)
      return false;
    if (left == 1 || d1 > 9) {
      part = d0;
      p += 1;
    } else if (d0 == 0) {  // a leading zero
      return false;
    } else if (left == 2 || d2 > 9) {
      part = d0 * 10 + d1;
      p += 2;
    } else {
      part = d0 * 100 + d1 * 10 + d2;
      p += 3;
      if (part > 255 || (left > 3 && static_cast<unsigned>(p[0] - '0') <= 9))
        return false;
    }
    b |= lease_addr_v4_part(part, n);
  }
  if (p != end)
    return false;
  memcpy(out, &b, 4);
  return true;
}

// Groups of up to four hex digits joined by colons, one "::" for a run of
// zero groups, optionally a dotted quad for the last 32 bits.
// *canonical: whether the text is the one inet_ntop writes for the
// address, so that a reply can take it as it stands.
bool lease_addr_parse_v6(const char *s, const char *end, uint8_t out[16], bool *canonical) {
  struct lease_groups gr;
  int digits = 0;
  unsigned group = 0;
  // an upper-case digit or a leading zero: written otherwise
  bool other = false, dotted = false;

  if (s == end)
    return false;
  if (*s == ':' && (++s == end || *s != ':'))  // a leading colon only as "::"
    return false;
  const char *part = s;
  while (s < end) {
    char c = *s++;
    unsigned d = lease_hex_value(c);
    if (d <= 15) {
      if (digits == 4)
        return false;
      other |= (static_cast<unsigned>(c - 'A') < 6) | ((digits != 0) & (group == 0));
      group = group << 4 | d;
      digits++;
      continue;
    }
    if (c == ':') {
      part = s;
      if (!digits) {
        if (gr.gap >= 0)
          return false;
        gr.mark_gap();
        continue;
      }
      if (s == end || gr.n == 8)
        return false;
      gr.add(group);
      group = 0;
      digits = 0;
      continue;
    }
    // a dotted quad fills the last 32 bits, which without "::" must be
    // groups 6 and 7: an IPv4 text is turned down here, before its parse
    uint8_t quad[4];
    if (c == '.' && (gr.gap >= 0 ? gr.n + 2 <= 8 : gr.n == 6) &&
        lease_addr_parse_v4(part, end, quad)) {
      uint32_t q;
      memcpy(&q, quad, 4);
      q = ntohl(q);
      gr.add(q >> 16);
      gr.add(q & 0xffff);
      digits = 0;
      dotted = true;
      break;
    }
    return false;
  }
  if (digits) {
    if (gr.n == 8)
      return false;
    gr.add(group);
  }
  return lease_addr_v6_store(gr, other, dotted, out, canonical);
}

#if defined(__SSE2__)
// lease_addr_parse_v6 for a text of 1 to 32 characters with 32 bytes
// readable from s: every character classified at once, then a group per
// run between colons instead of a step per character. Texts it does not
// take whole (upper-case digits, dotted quads, other characters) go to
// the reader above, which decides them. Out of line, so that an IPv4
// field's parse does not set up the frame this one needs.
__attribute__((noinline)) bool lease_addr_parse_v6_wide(const char *s, size_t len, uint8_t out[16],
                                                        bool *canonical) {
  const __m128i colon = _mm_set1_epi8(':'), below_digits = _mm_set1_epi8('0' - 1),
                above_digits = _mm_set1_epi8('9' + 1), below_lower = _mm_set1_epi8('a' - 1),
                above_lower = _mm_set1_epi8('f' + 1), zero = _mm_set1_epi8('0');
  uint64_t colons = 0, known = 0, zeros = 0;
  for (int half = 0; half < 2; half++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * half));
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, below_digits), _mm_cmpgt_epi8(above_digits, v));
    __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, below_lower), _mm_cmpgt_epi8(above_lower, v));
    __m128i c = _mm_cmpeq_epi8(v, colon);
    auto bits = [half](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * half);
    };
    colons |= bits(c);
    known |= bits(_mm_or_si128(_mm_or_si128(digit, lower), c));
    zeros |= bits(_mm_cmpeq_epi8(v, zero));
  }
  const uint64_t in = (1ull << len) - 1;  // len is at most 32
  colons &= in;
  if (!colons)  // every IPv6 text has a colon; no IPv4 text has one
    return false;
  if ((known & in) != in)
    return lease_addr_parse_v6(s, s + len, out, canonical);
  // a group that starts with 0 and goes on: a leading zero
  const uint64_t digits_at = in & ~colons;
  bool other = (zeros & digits_at & ~(digits_at << 1) & (digits_at >> 1)) != 0;
  // a colon past the text: every group ends at one
  const uint64_t ends = colons | 1ull << len;

  struct lease_groups gr;
  unsigned pos = 0;
  const unsigned end = static_cast<unsigned>(len);
  if (colons & 1) {  // a leading colon only as "::"
    if (!(colons & 2))
      return false;
    gr.mark_gap();
    pos = 2;
  }
  while (pos < end) {
    unsigned digits = static_cast<unsigned>(__builtin_ctzll(ends >> pos));
    if (!digits) {  // the second colon of "::"
      if (gr.gap >= 0)
        return false;
      gr.mark_gap();
      pos++;
      continue;
    }
    if (digits > 4 || gr.n == 8)
      return false;
    // the digits (read again from the text: a read of values just stored
    // would wait for them), first in the lowest byte, to their values,
    // packed into nibbles with the first one highest
    uint32_t w;
    memcpy(&w, s + pos, 4);
    w = (w & 0x0f0f0f0fu) + (w >> 6 & 0x01010101u) * 9;  // a letter's value is its low nibble + 9
    w = __builtin_bswap32(w << (8 * (4 - digits)));
    w = (w | w >> 4) & 0x00ff00ffu;
    w = (w | w >> 8) & 0xffffu;
    gr.add(w);
    pos += digits;
    if (pos == end)
      break;
    if (++pos == end)  // a trailing colon only as "::"
      return false;
  }
  return lease_addr_v6_store(gr, other, false, out, canonical);
}
#endif

#if defined(__SSE2__)
// The set bits of x, without the library call a build for any x86-64
// makes of the builtin.
inline unsigned lease_addr_bit_count(uint32_t x) {
  x = x - (x >> 1 & 0x55555555u);
  x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return (x * 0x01010101u) >> 24;
}

// Colons, the characters of an address in its written form (digits,
// colons and lower-case hex letters) and zeros among 16 bytes at s.
struct lease_addr_classes {
  uint32_t colons, known, zeros;
};

inline lease_addr_classes lease_addr_classify(const char *s) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  // '0' to '9' and ':' lie side by side
  __m128i known = _mm_or_si128(lease_addr_in_range(v, '0', ':'), lease_addr_in_range(v, 'a', 'f'));
  auto bits = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
  return {bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))), bits(known),
          bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')))};
}
#endif

}  // namespace

#if defined(__SSE2__)
bool lease_addr_v6_as_written_wide(const char *s, size_t len) {
  lease_addr_classes k = lease_addr_classify(s);
  if (len > 16) {
    lease_addr_classes more = lease_addr_classify(s + 16);
    k.colons |= more.colons << 16;
    k.known |= more.known << 16;
    k.zeros |= more.zeros << 16;
  }
  const uint32_t in = static_cast<uint32_t>((1ull << len) - 1);  // len is at most 32
  const uint32_t c = k.colons & in, h = k.known & ~k.colons & in, z = k.zeros & in;
  if (!c || (k.known & in) != in)  // nothing but colons and lower-case digits
    return false;
  uint32_t run = h & h >> 1;
  run &= run >> 2;
  if (run & h >> 4)  // a group of five digits
    return false;
  const uint32_t pairs = c & c >> 1;  // "::" starts there
  if (pairs & (pairs - 1))            // a second "::", or ":::"
    return false;
  // a colon at either end only as part of "::"
  const uint32_t lone = c & ~pairs & ~(pairs << 1);
  if (lone & (1u | 1u << (len - 1)))
    return false;
  const uint32_t starts = h & ~(h << 1), more = h >> 1;
  if (z & starts & more)  // a leading zero
    return false;
  const uint32_t zero_groups = z & starts & ~more;  // groups written "0"
  if (zero_groups & zero_groups >> 2)               // two of them in a row
    return false;
  const unsigned n = lease_addr_bit_count(starts);
  if (!pairs)
    return n == 8;
  // "::" stands for 8 - n groups, at least two; every other zero group is
  // alone, so it is the longest run and inet_ntop writes it there, unless
  // a zero group beside it lengthens it. At the front of five or six it
  // may be a dotted quad's: left to the full reader.
  if (n > 6 || ((pairs & 1) && n <= 3))
    return false;
  // a "0" ends right before the "::" or starts right after it
  return !(zero_groups & (pairs >> 1 | pairs << 2));
}
#endif

namespace {

// Each byte's decimal text (up to three digits) and its length in the
// last byte, so that a part is written with one store.
constexpr auto lease_addr_decimal = [] {
  std::array<uint32_t, 256> t = {};
  for (unsigned v = 0; v < 256; v++) {
    char d[4] = {};
    unsigned n = 0;
    if (v >= 100)
      d[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10)
      d[n++] = static_cast<char>('0' + v / 10 % 10);
    d[n++] = static_cast<char>('0' + v % 10);
    d[3] = static_cast<char>(n);
    // as the bytes lie in memory
    t[v] = static_cast<uint32_t>(static_cast<uint8_t>(d[0])) << 0 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[2])) << 16 | static_cast<uint32_t>(n) << 24;
  }
  return t;
}();

// Writes a few bytes past the text it returns the end of: every caller's
// buffer has room for the longest text.
char *lease_addr_text_v4(char *out, const uint8_t *b) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (int i = 0; i < 4; i++) {
    uint32_t d = lease_addr_decimal[b[i]];
    memcpy(out, &d, 4);
    out += d >> 24;
    *out++ = '.';
  }
  return out - 1;
#else
  for (int i = 0; i < 4; i++) {
    uint32_t d = lease_addr_decimal[b[i]];
    unsigned n = d >> 24;
    for (unsigned k = 0; k < n; k++)
      *out++ = static_cast<char>(d >> (8 * k));
    *out++ = '.';
  }
  return out - 1;
#endif
}

// One group, lower case, without leading zeros. Writes four bytes
// whatever its length.
char *lease_addr_text_group(char *out, unsigned w) {
  unsigned digits = (35 - static_cast<unsigned>(__builtin_clz(w | 1))) >> 2;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // the four nibbles, most significant in the first byte, to hex digits
  uint32_t x = (w >> 12 & 0xf) | (w >> 8 & 0xf) << 8 | (w >> 4 & 0xf) << 16 | (w & 0xf) << 24;
  uint32_t letters = ((x + 0x06060606u) >> 4) & 0x01010101u;  // 1 in each byte of 10 or more
  x += 0x30303030u + letters * ('a' - '0' - 10);
  x >>= 8 * (4 - digits);  // leading zeros dropped
  memcpy(out, &x, 4);
#else
  static constexpr char hex_digits[] = "0123456789abcdef";
  for (unsigned k = 0; k < digits; k++)
    out[k] = hex_digits[w >> (4 * (digits - 1 - k)) & 0xf];
#endif
  return out + digits;
}

char *lease_addr_text_v6(char *out, const uint8_t *b) {
  unsigned w[8], zero = 0;
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; i++) {
    w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
    zero |= (w[i] == 0) << i;
  }
  unsigned run = lease_addr_zero_run[zero];
  unsigned best = run >> 4, best_len = run & 0xf;

  if (best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff))) {
    // IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d)
    *out++ = ':';
    *out++ = ':';
    if (best_len == 5) {
      memcpy(out, "ffff:", 5);
      out += 5;
    }
    return lease_addr_text_v4(out, b + 12);
  }

  unsigned gap_end = best + best_len;
  for (unsigned i = 0; i < 8; i++) {
    if (best_len && i == best) {
      *out++ = ':';
      if (gap_end == 8)
        *out++ = ':';
      i = gap_end - 1;
      continue;
    }
    if (i)
      *out++ = ':';
    out = lease_addr_text_group(out, w[i]);
  }
  return out;
}

}  // namespace

// Six bytes of one or two hex digits, either case, joined by colons. As
// with ether_aton, a last byte of two digits may be followed by anything,
// one of a single digit only by the end of the text or white space.
// Reads at most 17 characters, none at or past len.
bool lease_hw_parse_field(const char *text, size_t len, uint8_t out[6]) {
  if (len < 11)  // six digits and five colons at the least
    return false;
  // as dnsmasq writes them: six pairs and five colons
  if (len == 17 && text[2] == ':' && text[5] == ':' && text[8] == ':' && text[11] == ':' &&
      text[14] == ':') {
    unsigned bad = 0;
    uint64_t b = 0;  // the bytes in memory order
    for (int i = 0; i < 6; i++) {
      unsigned hi = lease_hex_value(text[3 * i]), lo = lease_hex_value(text[3 * i + 1]);
      bad |= hi | lo;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      b |= static_cast<uint64_t>(hi << 4 | lo) << (8 * i);
#else
      b |= static_cast<uint64_t>(hi << 4 | lo) << (8 * (7 - i));
#endif
    }
    if (!(bad & 0x80)) {
      memcpy(out, &b, 6);
      return true;
    }
  }
  auto at = [text, len](size_t k) { return k < len ? text[k] : '\0'; };
  uint64_t b = 0;  // the bytes in memory order
  size_t p = 0;
  for (int i = 0; i < 6; i++) {
    unsigned v = lease_hex_value(at(p++));
    if (v > 15)
      return false;
    char c = at(p);
    bool one_digit = i < 5 ? c == ':' : (c == '\0' || text_is_space(c));
    if (!one_digit) {
      unsigned lo = lease_hex_value(at(p++));
      if (lo > 15 || (i < 5 && at(p) != ':'))
        return false;
      v = v << 4 | lo;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    b |= static_cast<uint64_t>(v) << (8 * i);
#else
    b |= static_cast<uint64_t>(v) << (8 * (7 - i));
#endif
    p++;  // the colon
  }
  memcpy(out, &b, 6);
  return true;
}

bool lease_hw_parse(const char *text, uint8_t out[6]) {
  return lease_hw_parse_field(text, strnlen(text, 18), out);
}

bool lease_addr_parse(int af, const char *text, size_t len, union lease_addr *a, bool *canonical) {
  const char *end = text + len;
  bool same = true;  // inet_ntop writes back every dotted quad inet_pton reads
  bool ok = af == AF_INET6 ? lease_addr_parse_v6(text, end, a->bytes, &same)
                           : lease_addr_parse_v4(text, end, a->bytes);
  if (canonical)
    *canonical = ok && same;
  return ok;
}

size_t lease_addr_format(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  char *end =
      af == AF_INET6 ? lease_addr_text_v6(text, a->bytes) : lease_addr_text_v4(text, a->bytes);
  *end = '\0';
  return static_cast<size_t>(end - text);
}

bool lease_addr_parse_field(int af, const char *text, size_t len, union lease_addr *a,
                            bool *canonical) {
  if (af == AF_INET6 && !lease_addr_may_be_v6(text, len))
    return *canonical = false;
  if (af == AF_INET) {
    // inet_ntop writes back every dotted quad inet_pton reads
    return *canonical = lease_addr_parse_v4_field(text, len, a->bytes);
  }
#if defined(__SSE2__)
  if (af == AF_INET6 && len - 1 < 32) {
    bool same = false;
    bool ok = lease_addr_parse_v6_wide(text, len, a->bytes, &same);
    *canonical = ok && same;
    return ok;
  }
#endif
  return lease_addr_parse(af, text, len, a, canonical);
}

const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  lease_addr_format(af, a, text);
  return text;
}

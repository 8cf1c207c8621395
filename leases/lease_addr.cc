// Address texts both ways. Written: lower-case hex, the longest run of two
// or more zero groups as "::" (the first of equal runs), IPv4-compatible
// and -mapped tails dotted. Read: what inet_pton accepts, no more.
#include "leases/lease_addr.h"
#include "plugin/text.h"

#include <string.h>

#include <array>

namespace {

// Dotted quad between s and end: four decimal parts of 0..255 without
// leading zeros.
bool lease_addr_parse_v4(const char *s, const char *end, uint8_t out[4]) {
  uint8_t b[4];
  int n = 0, digits = 0;
  unsigned part = 0;
  for (const char *p = s;; p++) {
    if (p == end || *p == '.') {
      if (!digits || n == 4)
        return false;
      b[n++] = static_cast<uint8_t>(part);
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
  memcpy(out, b, 4);
  return true;
}

// Groups of up to four hex digits joined by colons, one "::" for a run of
// zero groups, optionally a dotted quad for the last 32 bits.
bool lease_addr_parse_v6(const char *s, const char *end, uint8_t out[16]) {
  uint8_t b[16] = {};
  int n = 0, gap = -1, digits = 0;
  unsigned group = 0;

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
      group = group << 4 | d;
      digits++;
      continue;
    }
    if (c == ':') {
      part = s;
      if (!digits) {
        if (gap >= 0)
          return false;
        gap = n;
        continue;
      }
      if (s == end || n + 2 > 16)
        return false;
      b[n++] = static_cast<uint8_t>(group >> 8);
      b[n++] = static_cast<uint8_t>(group);
      group = 0;
      digits = 0;
      continue;
    }
    // a dotted quad fills the last 32 bits, which without "::" must be
    // bytes 12..15: an IPv4 text is turned down here, before its parse
    if (c == '.' && (gap >= 0 ? n + 4 <= 16 : n == 12) && lease_addr_parse_v4(part, end, b + n)) {
      n += 4;
      digits = 0;
      break;
    }
    return false;
  }
  if (digits) {
    if (n + 2 > 16)
      return false;
    b[n++] = static_cast<uint8_t>(group >> 8);
    b[n++] = static_cast<uint8_t>(group);
  }
  if (gap >= 0) {
    if (n == 16)  // "::" must stand for at least one group
      return false;
    int tail = n - gap;
    memmove(b + 16 - tail, b + gap, static_cast<size_t>(tail));
    memset(b + gap, 0, static_cast<size_t>(16 - tail - gap));
    n = 16;
  }
  if (n != 16)
    return false;
  memcpy(out, b, 16);
  return true;
}

char *lease_addr_text_u8(char *out, unsigned v) {
  if (v >= 100)
    *out++ = static_cast<char>('0' + v / 100);
  if (v >= 10)
    *out++ = static_cast<char>('0' + v / 10 % 10);
  *out++ = static_cast<char>('0' + v % 10);
  return out;
}

char *lease_addr_text_v4(char *out, const uint8_t *b) {
  for (int i = 0; i < 4; i++) {
    if (i)
      *out++ = '.';
    out = lease_addr_text_u8(out, b[i]);
  }
  return out;
}

// One group, lower case, without leading zeros.
char *lease_addr_text_group(char *out, unsigned w) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  if (w >= 0x1000)
    *out++ = hex_digits[w >> 12];
  if (w >= 0x100)
    *out++ = hex_digits[(w >> 8) & 0xf];
  if (w >= 0x10)
    *out++ = hex_digits[(w >> 4) & 0xf];
  *out++ = hex_digits[w & 0xf];
  return out;
}

char *lease_addr_text_v6(char *out, const uint8_t *b) {
  unsigned w[8];
  for (int i = 0; i < 8; i++)
    w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);

  // the longest run of zero groups, the first of equal ones
  int best = 0, best_len = 0;
  for (int i = 0, run = 0; i < 8; i++) {
    run = w[i] ? 0 : run + 1;
    if (run > best_len) {
      best_len = run;
      best = i + 1 - run;
    }
  }
  if (best_len < 2)
    best_len = 0;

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

  int gap_end = best + best_len;
  for (int i = 0; i < 8; i++) {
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
bool lease_hw_parse(const char *text, uint8_t out[6]) {
  uint8_t b[6];
  const char *p = text;
  for (int i = 0; i < 6; i++) {
    unsigned v = lease_hex_value(*p++);
    if (v > 15)
      return false;
    char c = *p;
    bool one_digit = i < 5 ? c == ':' : (c == '\0' || text_is_space(c));
    if (!one_digit) {
      unsigned lo = lease_hex_value(*p++);
      if (lo > 15 || (i < 5 && *p != ':'))
        return false;
      v = v << 4 | lo;
    }
    b[i] = static_cast<uint8_t>(v);
    p++;  // the colon
  }
  memcpy(out, b, sizeof(b));
  return true;
}

bool lease_addr_parse(int af, const char *text, size_t len, union lease_addr *a) {
  const char *end = text + len;
  return af == AF_INET6 ? lease_addr_parse_v6(text, end, a->bytes) : lease_addr_parse_v4(text, end, a->bytes);
}

size_t lease_addr_format(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  char *end = af == AF_INET6 ? lease_addr_text_v6(text, a->bytes) : lease_addr_text_v4(text, a->bytes);
  *end = '\0';
  return static_cast<size_t>(end - text);
}

const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  lease_addr_format(af, a, text);
  return text;
}

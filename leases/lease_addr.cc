// Address texts both ways. Written: lower-case hex, the longest run of two
// or more zero groups as "::" (the first of equal runs), IPv4-compatible
// and -mapped tails dotted. Read: what inet_pton accepts, no more.
#include "leases/lease_addr.h"

#include <string.h>

#include <array>

namespace {

// Dotted quad between s and end: four decimal parts of 0..255 without
// leading zeros.
bool addr_parse_v4(const char *s, const char *end, uint8_t out[4]) {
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

constexpr auto kHexDigit = [] {
  std::array<int8_t, 256> t = {};
  for (auto &v : t)
    v = -1;
  for (int c = 0; c < 10; c++)
    t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; c++)
    t['a' + c] = t['A' + c] = static_cast<int8_t>(10 + c);
  return t;
}();

// Groups of up to four hex digits joined by colons, one "::" for a run of
// zero groups, optionally a dotted quad for the last 32 bits.
bool addr_parse_v6(const char *s, const char *end, uint8_t out[16]) {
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
    int d = kHexDigit[static_cast<unsigned char>(c)];
    if (d >= 0) {
      if (digits == 4)
        return false;
      group = group << 4 | static_cast<unsigned>(d);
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
    if (c == '.' && n + 4 <= 16 && addr_parse_v4(part, end, b + n)) {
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

char *addr_text_u8(char *out, unsigned v) {
  if (v >= 100)
    *out++ = static_cast<char>('0' + v / 100);
  if (v >= 10)
    *out++ = static_cast<char>('0' + v / 10 % 10);
  *out++ = static_cast<char>('0' + v % 10);
  return out;
}

char *addr_text_v4(char *out, const uint8_t *b) {
  for (int i = 0; i < 4; i++) {
    if (i)
      *out++ = '.';
    out = addr_text_u8(out, b[i]);
  }
  return out;
}

char *addr_text_group(char *out, unsigned w) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool lead = true;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (w >> shift) & 0xf;
    if (lead && d == 0 && shift)
      continue;
    lead = false;
    *out++ = kHex[d];
  }
  return out;
}

char *addr_text_v6(char *out, const uint8_t *b) {
  unsigned w[8];
  for (int i = 0; i < 8; i++)
    w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);

  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (w[i]) {
      i++;
      continue;
    }
    int j = i;
    while (j < 8 && !w[j])
      j++;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2)
    best = -1;

  for (int i = 0; i < 8; i++) {
    if (best >= 0 && i >= best && i < best + best_len) {
      if (i == best)
        *out++ = ':';
      continue;
    }
    if (i)
      *out++ = ':';
    if (i == 6 && best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff)))
      return addr_text_v4(out, b + 12);
    out = addr_text_group(out, w[i]);
  }
  if (best >= 0 && best + best_len == 8)
    *out++ = ':';
  return out;
}

}  // namespace

bool lease_addr_parse(int af, const char *text, size_t len, union lease_addr *a) {
  const char *end = text + len;
  return af == AF_INET6 ? addr_parse_v6(text, end, a->bytes) : addr_parse_v4(text, end, a->bytes);
}

const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  char *end = af == AF_INET6 ? addr_text_v6(text, a->bytes) : addr_text_v4(text, a->bytes);
  *end = '\0';
  return text;
}

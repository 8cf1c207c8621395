#include "core/addr_text.h"

#include <stdint.h>
#include <string.h>

#include "core/hex.h"

namespace {

bool addr_text_parse_v4(const char *s, uint8_t out[4]) {
  uint8_t b[4];
  int parts = 0;
  while (parts < 4) {
    if (parts && *s++ != '.')
      return false;
    if (*s < '0' || *s > '9')
      return false;
    if (s[0] == '0' && s[1] >= '0' && s[1] <= '9')  // a leading zero
      return false;
    unsigned v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
      v = v * 10 + static_cast<unsigned>(*s - '0');
      if (v > 255)
        return false;
    }
    b[parts++] = static_cast<uint8_t>(v);
  }
  if (*s)
    return false;
  memcpy(out, b, 4);
  return true;
}

// Whether the n groups of a text with its "::" before group gap (-1:
// none), each in lower case without a leading zero, are what
// addr_text_format_v6 writes.
bool addr_text_v6_canonical(const uint16_t *groups, int n, int gap) {
  // the longest run of zero groups written out, before the "::" and after
  int run = 0, before = 0, after = 0;
  for (int i = 0; i < n; i++) {
    if (i == gap)
      run = 0;
    run = groups[i] ? 0 : run + 1;
    int &side = gap >= 0 && i >= gap ? after : before;
    if (run > side)
      side = run;
  }
  if (gap < 0)
    return before < 2;
  int elided = 8 - n;
  // one zero group is written "0"; zero groups beside the "::" belong to
  // it; a longer run, or as long and earlier, would be the "::"
  if (elided < 2 || (gap > 0 && !groups[gap - 1]) || (gap < n && !groups[gap]) ||
      before >= elided || after > elided)
    return false;
  // written with a dotted tail: ::a.b.c.d and ::ffff:a.b.c.d
  return !(gap == 0 && (elided == 6 || (elided == 5 && groups[0] == 0xffff)));
}

bool addr_text_parse_v6(const char *s, uint8_t out[16], bool *canonical) {
  uint16_t groups[8];
  bool plain = true;             // lower case, no leading zero, no dotted tail
  int n = 0, gap = -1;           // groups read; where the "::" stood, if anywhere
  if (*s == ':' && *++s != ':')  // a leading colon only as "::"
    return false;
  const char *group_start = s;
  unsigned value = 0;
  int digits = 0;
  for (;; s++) {
    char c = *s;
    int d = hex_value(c);
    if (d >= 0) {
      if (++digits > 4)
        return false;
      if (d >= 10 && c < 'a')  // upper case
        plain = false;
      value = value << 4 | static_cast<unsigned>(d);
      continue;
    }
    if (c == ':') {
      if (!digits) {  // the second colon of "::"
        if (gap >= 0)
          return false;
        gap = n;
      } else {
        if (!s[1] || n == 8)  // a trailing colon only as "::"
          return false;
        if (digits > 1 && value >> (4 * digits - 4) == 0)  // a leading zero
          plain = false;
        groups[n++] = static_cast<uint16_t>(value);
      }
      value = 0;
      digits = 0;
      group_start = s + 1;
      continue;
    }
    if (c == '.') {  // a dotted quad for the last two groups
      uint8_t quad[4];
      if (n > 6 || !addr_text_parse_v4(group_start, quad))
        return false;
      groups[n++] = static_cast<uint16_t>(quad[0] << 8 | quad[1]);
      groups[n++] = static_cast<uint16_t>(quad[2] << 8 | quad[3]);
      digits = 0;
      plain = false;
      break;
    }
    if (c)
      return false;
    break;
  }
  if (digits) {
    if (n == 8)
      return false;
    if (digits > 1 && value >> (4 * digits - 4) == 0)
      plain = false;
    groups[n++] = static_cast<uint16_t>(value);
  }
  // "::" stands for at least one zero group; without it there are eight
  if (gap >= 0 ? n == 8 : n != 8)
    return false;
  uint8_t b[16] = {};
  int tail = gap >= 0 ? n - gap : 0, head = n - tail;
  for (int i = 0; i < head; i++) {
    b[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  for (int i = 0; i < tail; i++) {
    int at = 8 - tail + i;
    b[2 * at] = static_cast<uint8_t>(groups[head + i] >> 8);
    b[2 * at + 1] = static_cast<uint8_t>(groups[head + i]);
  }
  memcpy(out, b, 16);
  if (canonical)
    *canonical = plain && addr_text_v6_canonical(groups, n, gap);
  return true;
}

char *addr_text_format_v4(char *out, const uint8_t b[4]) {
  for (int i = 0; i < 4; i++) {
    unsigned v = b[i];
    if (i)
      *out++ = '.';
    if (v >= 100)
      *out++ = static_cast<char>('0' + v / 100);
    if (v >= 10)
      *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
  }
  return out;
}

// One group in lower case, without leading zeros.
char *addr_text_format_group(char *out, unsigned w) {
  if (w >= 0x1000)
    *out++ = hex_digit(w >> 12);
  if (w >= 0x100)
    *out++ = hex_digit(w >> 8);
  if (w >= 0x10)
    *out++ = hex_digit(w >> 4);
  *out++ = hex_digit(w);
  return out;
}

char *addr_text_format_v6(char *out, const uint8_t b[16]) {
  // the groups, and the longest run of two or more zero groups (the first
  // of equal ones)
  unsigned w[8];
  int best = -1, best_len = 1, run = 0;
  for (int i = 0; i < 8; i++) {
    w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
    run = w[i] ? 0 : run + 1;
    if (run > best_len) {
      best_len = run;
      best = i + 1 - run;
    }
  }
  if (best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff))) {
    memcpy(out, best_len == 6 ? "::" : "::ffff:", best_len == 6 ? 2 : 7);
    return addr_text_format_v4(out + (best_len == 6 ? 2 : 7), b + 12);
  }
  for (int i = 0; i < 8; i++) {
    if (i == best) {
      *out++ = ':';
      i += best_len - 1;
      if (i == 7)
        *out++ = ':';
      continue;
    }
    if (i)
      *out++ = ':';
    out = addr_text_format_group(out, w[i]);
  }
  return out;
}

}  // namespace

bool addr_text_parse(int af, const char *text, void *addr) {
  return addr_text_parse_canonical(af, text, addr, nullptr);
}

bool addr_text_parse_canonical(int af, const char *text, void *addr, bool *canonical) {
  // IPv4 is read only as the formatter writes it
  if (af == AF_INET && addr_text_parse_v4(text, static_cast<uint8_t *>(addr))) {
    if (canonical)
      *canonical = true;
    return true;
  }
  if (af == AF_INET6)
    return addr_text_parse_v6(text, static_cast<uint8_t *>(addr), canonical);
  return false;
}

size_t addr_text_format(int af, const void *addr, char text[INET6_ADDRSTRLEN]) {
  const auto *b = static_cast<const uint8_t *>(addr);
  char *end = af == AF_INET6 ? addr_text_format_v6(text, b) : addr_text_format_v4(text, b);
  *end = '\0';
  return static_cast<size_t>(end - text);
}

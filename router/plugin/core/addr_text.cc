#include "core/addr_text.h"

#include <stdint.h>
#include <string.h>

#include "core/hex.h"

const char *addr_text_read_v4(const char *s, void *addr) {
  auto *out = static_cast<uint8_t *>(addr);
  uint8_t b[4];
  for (int part = 0; part < 4; part++) {
    if (part && *s++ != '.')
      return nullptr;
    if (*s < '0' || *s > '9')
      return nullptr;
    if (s[0] == '0' && s[1] >= '0' && s[1] <= '9')  // a leading zero
      return nullptr;
    unsigned v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
      v = v * 10 + static_cast<unsigned>(*s - '0');
      if (v > 255)
        return nullptr;
    }
    b[part] = static_cast<uint8_t>(v);
  }
  memcpy(out, b, 4);
  return s;
}

namespace {

// Whether the n groups of a text (two bytes each in b, in the order read)
// with its "::" before group gap (-1: none), some of them zero, are
// spelled so that addr_text_format_v6 writes the same "::": that is at the
// longest run of two or more zero groups, the first of equal ones, and
// nowhere without one.
bool addr_text_v6_zeros_as_written(const uint8_t *b, int n, int gap) {
  unsigned groups[8] = {};
  for (int i = 0; i < n; i++)
    groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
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
  // zero groups beside the "::" belong to it; a longer run, or as long
  // and earlier, would be the "::"
  int elided = 8 - n;
  return !(gap > 0 && !groups[gap - 1]) && !(gap < n && !groups[gap]) && before < elided &&
         after <= elided;
}

// The digits of an IPv6 text: the value of a hex digit, 0x10 more for an
// upper-case one; 0x80 for a character that is none.
constexpr auto addr_text_v6_digits = [] {
  struct {
    uint8_t v[256];
  } t = {};
  for (auto &v : t.v)
    v = 0x80;
  for (int d = 0; d < 16; d++) {
    t.v[static_cast<unsigned char>(hex_digit(d))] = static_cast<uint8_t>(d);
    if (d >= 10)
      t.v[static_cast<unsigned char>(hex_digit(d, true))] = static_cast<uint8_t>(0x10 | d);
  }
  return t;
}();

// One more digit of a group at c into value, its case into upper; false
// where c is none.
inline bool addr_text_v6_digit(char c, unsigned *value, unsigned *upper) {
  unsigned d = addr_text_v6_digits.v[static_cast<unsigned char>(c)];
  if (d >= 0x80)
    return false;
  *value = *value << 4 | (d & 0xf);
  *upper |= d;
  return true;
}

}  // namespace

const char *addr_text_read_v6(const char *s, void *addr, bool *canonical) {
  auto *out = static_cast<uint8_t *>(addr);
  // the groups in the order read, each two bytes at once in b; those
  // after the "::" move to the end at the end
  uint8_t b[16] = {};
  int n = 0, gap = -1;  // groups read; where the "::" stood, if anywhere
  // lower case, no leading zero, no dotted tail
  bool plain = true;
  unsigned upper = 0;            // 0x10 from any upper-case digit
  int zeros = 0;                 // zero groups written out
  if (*s == ':' && *++s != ':')  // a leading colon only as "::"
    return nullptr;
  int digits;
  for (;;) {
    const char *group = s;
    // up to four digits, one lookup each; a fifth stops the group and is
    // refused once at the end (no text ends at a digit)
    unsigned value = 0;
    digits = !addr_text_v6_digit(s[0], &value, &upper)   ? 0
             : !addr_text_v6_digit(s[1], &value, &upper) ? 1
             : !addr_text_v6_digit(s[2], &value, &upper) ? 2
             : !addr_text_v6_digit(s[3], &value, &upper) ? 3
                                                         : 4;
    s += digits;
    if (*s == '.') {  // a dotted quad for the last two groups
      if (n > 6 || !(s = addr_text_read_v4(group, b + 2 * n)))
        return nullptr;
      n += 2;
      plain = false;  // written so only where the zeros say so: never as read
      break;
    }
    if (digits) {
      if (n == 8)
        return nullptr;
      plain &= !(digits > 1 && *group == '0');  // no leading zero
      zeros += !value;
      b[2 * n] = static_cast<uint8_t>(value >> 8);
      b[2 * n + 1] = static_cast<uint8_t>(value);
      n++;
    }
    if (*s != ':') {
      if (addr_text_v6_digits.v[static_cast<unsigned char>(*s)] < 0x80)
        return nullptr;  // a fifth digit
      break;
    }
    if (!digits) {  // the second colon of "::"
      if (gap >= 0)
        return nullptr;
      gap = n;
    }
    s++;
  }
  // a trailing colon only as "::"; "::" stands for at least one zero
  // group; without it there are eight
  if ((!digits && gap != n) || (gap >= 0 ? n == 8 : n != 8))
    return nullptr;
  // one zero group is written "0", more as the "::"; ::a.b.c.d and
  // ::ffff:a.b.c.d with a dotted tail
  int elided = gap >= 0 ? 8 - n : 0;
  bool dotted_out = gap == 0 && (elided == 6 || (elided == 5 && b[0] == 0xff && b[1] == 0xff));
  bool as_written = plain & !(upper & 0x10) & (elided != 1) & !dotted_out;
  *canonical = as_written && (!zeros || addr_text_v6_zeros_as_written(b, n, gap));
  // the groups after the "::" to the end, last first, zeros where they stood
  for (int i = n - 1; elided && i >= gap; i--) {
    memcpy(b + 2 * (i + elided), b + 2 * i, 2);
    memset(b + 2 * i, 0, 2);
  }
  memcpy(out, b, 16);
  return s;
}

namespace {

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
  // best_len starts at 1 so that a single zero group is never shortened. 2001:db8:0:0:1:0:0:1
  // keeps the first run and gives 2001:db8::1:0:0:1.
  int best = -1, best_len = 1, run = 0;
  for (int i = 0; i < 8; i++) {
    w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
    run = w[i] ? 0 : run + 1;
    if (run > best_len) {
      best_len = run;
      best = i + 1 - run;
    }
  }
  // ::1 has a run of 7, so it stays in hex; a run of exactly 6 gives a form like ::1.2.3.4.
  if (best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff))) {
    memcpy(out, best_len == 6 ? "::" : "::ffff:", best_len == 6 ? 2 : 7);
    return addr_text_format_v4(out + (best_len == 6 ? 2 : 7), b + 12);
  }
  for (int i = 0; i < 8; i++) {
    if (i == best) {
      *out++ = ':';
      // The next group's own colon completes the "::"; a run that reaches the end has no next
      // group and writes both.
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
  uint8_t b[16];
  const char *end = addr_text_read(af, text, b, canonical);
  if (!end || *end)
    return false;
  memcpy(addr, b, af == AF_INET ? 4 : 16);
  return true;
}

// An af other than AF_INET6 is taken as IPv4. The longest text is 39 characters, eight groups of
// four digits and seven colons.
size_t addr_text_format(int af, const void *addr, char text[INET6_ADDRSTRLEN]) {
  const auto *b = static_cast<const uint8_t *>(addr);
  char *end = af == AF_INET6 ? addr_text_format_v6(text, b) : addr_text_format_v4(text, b);
  *end = '\0';
  return static_cast<size_t>(end - text);
}

// Address texts for the replies, written the way inet_ntop writes them
// (lower-case hex, the longest run of two or more zero groups as "::", the
// first of equal runs, IPv4-compatible and -mapped tails dotted) without
// its per-group sprintf: a reply of 100,000 leases formats every address.
#include <string.h>

#include "leases/lease_reply.h"

namespace {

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

const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]) {
  char *end = af == AF_INET6 ? addr_text_v6(text, a->bytes) : addr_text_v4(text, a->bytes);
  *end = '\0';
  return text;
}

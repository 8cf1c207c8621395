#include "core/mac_parse.h"

#include <string.h>

#include "core/hex.h"
#include "core/text.h"

namespace {

// Six groups of two digits, as every file writes them: "aa:bb:cc:dd:ee:ff"
// and anything after it.
bool mac_parse_pairs(const char *s, uint8_t out[6]) {
  uint8_t b[6];
  unsigned bad = 0;
  for (int i = 0; i < 6; i++) {
    unsigned byte = hex_pair(s + 3 * i);
    bad |= byte;
    b[i] = static_cast<uint8_t>(byte);
    if (i < 5 && s[3 * i + 2] != ':')
      return false;
  }
  if (bad > 0xff)
    return false;
  memcpy(out, b, 6);
  return true;
}

}  // namespace

bool mac_parse(const char *text, uint8_t out[6]) {
  if (mac_parse_pairs(text, out))
    return true;
  uint8_t b[6];
  const char *s = text;
  for (int i = 0; i < 6; i++) {
    int hi = hex_value(*s++);
    if (hi < 0)
      return false;
    int v = hi;
    // a group of one digit ends at its colon (at the end or white space
    // for the last); anything else must be its second digit
    bool one_digit = i < 5 ? *s == ':' : (*s == '\0' || text_is_space(*s));
    if (!one_digit) {
      int lo = hex_value(*s++);
      if (lo < 0 || (i < 5 && *s != ':'))
        return false;
      v = hi << 4 | lo;
    }
    b[i] = static_cast<uint8_t>(v);
    s++;  // the colon; past the last group nothing more is read
  }
  memcpy(out, b, 6);
  return true;
}

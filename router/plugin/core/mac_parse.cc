#include "core/mac_parse.h"

#include <string.h>

#include "core/hex.h"
#include "core/text.h"

bool mac_parse(const char *text, uint8_t out[6]) {
  return mac_read(text, out) != nullptr;
}

const char *mac_read(const char *text, uint8_t out[6]) {
  uint8_t b[6];
  const char *s = text;
  for (int i = 0; i < 6; i++) {
    int hi = hex_value(*s++);
    if (hi < 0)
      return nullptr;
    int v = hi;
    // a group of one digit ends at its colon (at the end or white space
    // for the last); anything else must be its second digit
    bool one_digit = i < 5 ? *s == ':' : (*s == '\0' || text_is_space(*s));
    if (!one_digit) {
      int lo = hex_value(*s++);
      if (lo < 0 || (i < 5 && *s != ':'))
        return nullptr;
      v = hi << 4 | lo;
    }
    b[i] = static_cast<uint8_t>(v);
    if (i < 5)
      s++;  // the colon; past the last group nothing more is read
  }
  memcpy(out, b, 6);
  return s;
}

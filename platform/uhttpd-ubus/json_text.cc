// Text that goes out as JSON. Bus strings are bytes: whatever is not UTF-8
// becomes U+FFFD, so one odd host name cannot make a strict parser refuse
// the whole answer.
#include <cstdio>

#include "gateway.h"

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c < 0x80)
    return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0)
      lo = 0xa0;  // overlong
    if (c == 0xed)
      hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0)
      lo = 0x90;
    if (c == 0xf4)
      hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size())
    return 0;
  if (b(i + 1) < lo || b(i + 1) > hi)
    return 0;
  for (size_t k = 2; k < n; k++)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf)
      return 0;
  return n;
}

constexpr const char replacement[] = "\xef\xbf\xbd";

}  // namespace

void json_append_string(std::string *out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8_length(s, i);
    if (n == 0) {
      out->append(replacement);
      i++;
      continue;
    }
    if (n > 1) {
      out->append(s.substr(i, n));
      i += n;
      continue;
    }
    i++;
    switch (c) {
      case '\b': out->append("\\b"); break;
      case '\n': out->append("\\n"); break;
      case '\t': out->append("\\t"); break;
      case '\r': out->append("\\r"); break;
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      default:
        if (c < ' ') {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out->append(buf);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void json_repair_utf8(std::string *text) {
  size_t i = 0;
  while (i < text->size() && static_cast<unsigned char>((*text)[i]) < 0x80)
    i++;
  if (i == text->size())
    return;
  std::string fixed(*text, 0, i);
  std::string_view s(*text);
  while (i < s.size()) {
    size_t n = utf8_length(s, i);
    if (n == 0) {
      fixed.append(replacement);
      i++;
    } else {
      fixed.append(s.substr(i, n));
      i += n;
    }
  }
  text->swap(fixed);
}

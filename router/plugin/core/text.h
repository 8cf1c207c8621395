// Character classes of the texts the plugin reads, without the C
// library's locale lookup.
#pragma once

// isspace() in the C locale: blank, tab, newline, vertical tab, form feed
// and carriage return.
constexpr bool text_is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a hexadecimal digit of either case, or -1 for any other
// character (isxdigit() in the C locale).
inline int text_hex_value(char c) {
  static constexpr auto values = [] {
    struct {
      signed char v[256];
    } t = {};
    for (auto &v : t.v)
      v = -1;
    for (int d = 0; d < 10; d++)
      t.v['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; d++)
      t.v['a' + d] = t.v['A' + d] = static_cast<signed char>(10 + d);
    return t;
  }();
  return values.v[static_cast<unsigned char>(c)];
}

// Character classes of the texts the plugin reads, without the C
// library's locale lookup.
#pragma once

// isspace() in the C locale: blank, tab, newline, vertical tab, form feed
// and carriage return.
constexpr bool text_is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

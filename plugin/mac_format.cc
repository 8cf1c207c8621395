// Hardware addresses as text.
#include <string.h>

#include <array>

#include "plugin/rpc.h"

namespace {

// Upper-case hex pairs of every byte: a lease's address is written with
// six copies. snprintf costs more than the rest of a lease's reply.
constexpr auto mac_hex_pairs = [] {
  std::array<char, 512> t = {};
  constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned v = 0; v < 256; v++) {
    t[2 * v] = hex[v >> 4];
    t[2 * v + 1] = hex[v & 0xf];
  }
  return t;
}();

}  // namespace

void format_mac_at(char *out, const uint8_t *mac) {
  for (int i = 0; i < 6; i++) {
    memcpy(out + 3 * i, &mac_hex_pairs[2 * mac[i]], 2);
    out[3 * i + 2] = ':';
  }
  out[17] = '\0';  // over the last colon's place
}

const char *format_mac(const uint8_t *mac) {
  static char text[18];
  if (!mac)
    return nullptr;
  format_mac_at(text, mac);
  return text;
}

// Hardware addresses as text, in a buffer of their own.
#include "core/rpc.h"

const char *format_mac(const uint8_t *mac) {
  static char text[18];
  if (!mac)
    return nullptr;
  format_mac_at(text, mac);
  return text;
}

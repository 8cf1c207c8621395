// Hardware addresses as text.
#include "plugin/rpc.h"

const char *mac_format(const uint8_t *mac) {
  // Written by hand: this runs once per lease and host, and snprintf
  // costs more than the rest of a lease's reply.
  static constexpr char hex[] = "0123456789ABCDEF";
  static char text[18];
  if (!mac)
    return nullptr;
  char *p = text;
  for (int i = 0; i < 6; i++) {
    if (i)
      *p++ = ':';
    *p++ = hex[mac[i] >> 4];
    *p++ = hex[mac[i] & 0xf];
  }
  *p = '\0';
  return text;
}

// Hardware addresses as text.
#include <stdio.h>

#include "plugin/rpc.h"

// The result sits in one static buffer, so each non-null call overwrites the last.
const char *format_mac(const uint8_t *mac) {
  static char text[18];
  if (!mac)
    return nullptr;
  snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return text;
}

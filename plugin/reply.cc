// The shared reply buffer and the MAC text helper.
#include <stdio.h>

#include "plugin/rpc.h"

struct blob_buf reply_buf;

const char *format_mac(const uint8_t *mac) {
  static char text[18];
  if (!mac)
    return nullptr;
  snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return text;
}

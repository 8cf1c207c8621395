// Texts of the status codes.
#include <stdio.h>

#include "conn.h"

namespace {

// Indexed by the status code itself, so the order must follow the enum: 4 gives "Not found".
const char *const status_text[] = {
    "Success",
    "Invalid command",
    "Invalid argument",
    "Method not found",
    "Not found",
    "No response",
    "Permission denied",
    "Request timed out",
    "Operation not supported",
    "Unknown error",
    "Connection failed",
    "Out of memory",
    "Parsing message data failed",
    "System error",
};

// Catches a missing or extra text, but not two swapped ones.
static_assert(sizeof(status_text) / sizeof(status_text[0]) == __UBUS_STATUS_LAST,
              "one text per status");

}  // namespace

extern "C" const char *ubus_strerror(int error) {
  // Callers share this buffer: the next out-of-range code overwrites the text returned earlier.
  static char unknown[32];
  if (error < 0 || error >= __UBUS_STATUS_LAST) {
    snprintf(unknown, sizeof(unknown), "Unknown error: %d", error);
    return unknown;
  }
  return status_text[error];
}

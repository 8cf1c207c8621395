// parse_duid on any text: a hardware address exactly for the three DUID
// forms it knows, and then the right twelve digits.
#include <ctype.h>
#include <stdio.h>

#include <string>

#include "leases/lease.h"
#include "tests/harness/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *s = text.c_str();
  size_t len = strlen(s);
  bool hex = true;
  for (size_t i = 0; i < len; i++)
    hex = hex && isxdigit(static_cast<unsigned char>(s[i]));
  size_t at = len == 12                                 ? 0
              : len == 20 && !strncmp(s, "00030001", 8) ? 8
              : len == 28 && !strncmp(s, "00010001", 8) ? 16
                                                        : SIZE_MAX;
  uint8_t mac[6];
  bool found = parse_duid(s, mac);
  fuzz_check(found == (hex && at != SIZE_MAX), "which texts give an address");
  if (found) {
    for (int i = 0; i < 6; i++) {
      unsigned byte = 0;
      sscanf(s + at + 2 * i, "%2x", &byte);
      fuzz_check(mac[i] == byte, "address bytes");
    }
  }
  fuzz_check(!parse_duid(nullptr, mac), "no text");
  return 0;
}

// Bus frames as the bus daemon reads them from its clients: two clients,
// and the input cut into chunks that each arrive from one of them (one
// byte for the client, two for the length, then the bytes).
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<ubusd::bus::chunk> chunks;
  while (size >= 3) {
    uint32_t client = data[0];
    size_t len = data[1] | (size_t{data[2]} << 8);
    data += 3, size -= 3;
    if (len > size)
      len = size;
    chunks.push_back({client, data, len});
    data += len, size -= len;
  }
  ubusd::bus bus;
  bus.feed(2, chunks.data(), chunks.size());
  return 0;
}

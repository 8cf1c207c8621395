// A network.rrdns lookup reply, matched to a small hint table as
// getHostHints matches it, then the answer written.
#include <arpa/inet.h>
#include <netinet/ether.h>

#include "hosts/hints.h"
#include "tests/harness/fuzz.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_blob msg(data, size);
  if (!msg.get())
    return 0;
  auto *dr = static_cast<struct host_hints *>(calloc(1, sizeof(struct host_hints)));
  blob_buf_init(&dr->rq.buf, 0);
  host_hints_init(dr);
  // Hosts with an IPv4 address, an IPv6 address, both, and one address
  // shared by two hosts.
  const struct {
    const char *mac, *v4, *v6;
  } hosts[] = {
      {"02:00:00:00:00:01", "192.168.1.1", nullptr},
      {"02:00:00:00:00:02", nullptr, "fd00::2"},
      {"02:00:00:00:00:03", "192.168.1.3", "fd00::3"},
      {"02:00:00:00:00:04", "192.168.1.3", nullptr},
  };
  for (const auto &h : hosts) {
    struct host_hint *hint =
        host_hint_get(dr, reinterpret_cast<const uint8_t *>(ether_aton(h.mac)));
    uint8_t addr[16];
    if (h.v4 && inet_pton(AF_INET, h.v4, addr) == 1)
      host_hint_fill_ipv4(hint, addr);
    if (h.v6 && inet_pton(AF_INET6, h.v6, addr) == 1)
      host_hint_fill_ipv6(hint, addr);
  }
  host_hints_apply_names(dr, msg.get());
  host_hints_write(dr);
  char *json = blobmsg_format_json(dr->rq.buf.head, true);
  fuzz_check(json != nullptr, "answer well formed");
  free(json);
  blob_buf_free(&dr->rq.buf);
  free(dr);
  return 0;
}

/*
 * Renders lease records as text so tests can compare whole string vectors; drain pulls records
 * from the one shared stream until it yields null, passing each through render.
 */
#include "lease_test_util.h"

#include <cstring>

#include "core/addr_text.h"
#include "core/rpc.h"

namespace lease_test {

bool stream_failed;
struct lease_stream stream = [] {
  struct lease_stream s = {};
  s.failed = &stream_failed;
  return s;
}();

std::string mac_text(const uint8_t *mac) {
  // 12 hex digits, 5 colons and the terminating NUL make 18.
  char text[18];
  format_mac_at(text, mac);
  return text;
}

std::string render(const lease_entry *e) {
  // An all-zero MAC counts as absent and prints as "(none)".
  static const uint8_t none[6] = {};
  std::string out = e->af == AF_INET    ? "v4"
                    : e->af == AF_INET6 ? "v6"
                                        : "af" + std::to_string(e->af);
  out += " exp=" + std::to_string(e->expires);
  out += " mac=" + std::string(memcmp(e->mac, none, 6) ? mac_text(e->mac) : "(none)");
  out += " host=" + std::string(e->hostname ? e->hostname : "(none)");
  out += " duid=" + std::string(e->duid ? e->duid : "(none)");
  out += " [";
  // No addresses gives "[]", two give "[a,b]".
  for (uint32_t i = 0; i < e->n_addr; i++) {
    char text[INET6_ADDRSTRLEN];
    addr_text_format(e->af, &e->addr[i], text);
    out += (i ? "," : "") + std::string(text);
  }
  return out + "]";
}

std::vector<std::string> drain(int af) {
  std::vector<std::string> out;
  // Each record becomes its own string before the next fetch, so no entry pointer is kept across
  // calls.
  while (const lease_entry *e =
             af ? lease_next_family(&lease_test::stream, af) : lease_next(&lease_test::stream))
    out.push_back(render(e));
  return out;
}

}  // namespace lease_test

// libFuzzer target for the lease line parser (both readers), parse_duid,
// the address texts both ways and the hardware address reader. The first
// byte picks the file format; the rest is the file. Every record must stay
// inside its buffer, and every address text must be what inet_ntop writes.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <netinet/ether.h>

#include <string>

#include "leases/lease.h"
#include "leases/lease_addr.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "fuzz_leases: %s\n", what);
    abort();
  }
}

bool inside_line(const lease_entry *e, const char *p) {
  if (!p)
    return true;
  if (p < e->line || p >= e->line + lease_line_size)
    return false;
  return memchr(p, '\0', static_cast<size_t>(e->line + lease_line_size - p)) != nullptr;
}

void check_record(const lease_entry *e) {
  check(e->af == AF_INET || e->af == AF_INET6, "family");
  check(e->n_addr <= 10, "address count");
  check(e->expires >= -1, "expiry");
  check(inside_line(e, e->hostname) && inside_line(e, e->duid), "text outside the line");
  for (uint32_t i = 0; i < e->n_addr; i++) {
    char want[INET6_ADDRSTRLEN], got[INET6_ADDRSTRLEN];
    check(inet_ntop(e->af, &e->addr[i], want, sizeof(want)) != nullptr, "inet_ntop");
    check(!strcmp(lease_addr_text(e->af, &e->addr[i], got), want), "address text");
  }
}

// A record as bytes, to compare the readers of one family with the
// reader of both.
std::string summary(const lease_entry *e) {
  std::string out(reinterpret_cast<const char *>(&e->af), sizeof(e->af));
  out.append(reinterpret_cast<const char *>(&e->expires), sizeof(e->expires));
  out.append(reinterpret_cast<const char *>(e->mac), sizeof(e->mac));
  out += e->hostname ? "h" + std::string(e->hostname) : "-";
  out += '\0';
  out += e->duid ? "d" + std::string(e->duid) : "-";
  out += '\0';
  out.append(reinterpret_cast<const char *>(e->addr),
             (e->n_addr ? e->n_addr : 1) * sizeof(e->addr[0]));
  return out;
}

// The records of family keep in the input as one lease file, read by
// lease_next (af 0) or by lease_next_family(af).
std::string read_file(const uint8_t *data, size_t size, bool odhcpd, int af, int keep) {
  std::string out;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp)
    return out;
  lease_close();
  lease_stream.files = static_cast<lease_file *>(calloc(1, sizeof(lease_file)));
  lease_stream.files[0].fp = fp;
  lease_stream.files[0].odhcpd = odhcpd;
  lease_stream.count = 1;
  lease_stream.now = 1700000000;
  while (const lease_entry *e = af ? lease_next_family(af) : lease_next()) {
    check_record(e);
    check(!af || e->af == af, "family of a one-family read");
    if (e->af == keep)
      out += summary(e);
  }
  check(lease_next() == nullptr, "stream ends");
  lease_close();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  bool odhcpd = data[0] & 1;

  // parse_duid on the input as text
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (const uint8_t *mac = parse_duid(text.c_str())) {
    size_t len = strlen(text.c_str());
    check(len == 12 || len == 20 || len == 28, "DUID length");
    (void)mac;
  }

  // the input as an address text, against the C library
  for (int af : {AF_INET, AF_INET6}) {
    lease_addr want = {}, got = {};
    bool ok = inet_pton(af, text.c_str(), &want) == 1, canonical = false;
    check(lease_addr_parse(af, text.c_str(), strlen(text.c_str()), &got, &canonical) == ok,
          "address parse result");
    check(!ok || !memcmp(&want, &got, sizeof(got)), "address parse bytes");
    char written[INET6_ADDRSTRLEN];
    check(!ok || canonical == !strcmp(inet_ntop(af, &want, written, sizeof(written)), text.c_str()),
          "address text taken as written");
    // as a field of a lease line, read in vectors past its end
    std::string padded = text.c_str();
    size_t len = padded.size();
    padded.append(lease_field_slack, ':');
    lease_addr field = {};
    bool field_canonical = false;
    check(lease_addr_parse_field(af, padded.data(), len, &field, &field_canonical) == ok &&
              !memcmp(&field, &got, sizeof(got)) && field_canonical == canonical,
          "address field");
  }

  // the input as a hardware address, against the C library
  struct ether_addr want_hw;
  uint8_t got_hw[6];
  bool hw_ok = ether_aton_r(text.c_str(), &want_hw) != nullptr;
  check(lease_hw_parse(text.c_str(), got_hw) == hw_ok, "hardware address parse result");
  check(!hw_ok || !memcmp(got_hw, want_hw.ether_addr_octet, 6), "hardware address parse bytes");

  // the whole input as one lease file; a reader of one family gets the
  // same records of that family as the reader of both
  for (int af : {AF_INET, AF_INET6})
    check(read_file(data + 1, size - 1, odhcpd, af, af) ==
              read_file(data + 1, size - 1, odhcpd, 0, af),
          "one-family read differs");
  return 0;
}

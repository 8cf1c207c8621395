// libFuzzer target for the lease line parser, parse_duid and the address
// texts both ways. The first byte picks the file format; the rest is the file. Every
// record must stay inside its buffer, and every address text must be what
// inet_ntop writes. Built and run by bench/leases/fuzz/run, not by CI.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  if (!p) return true;
  if (p < e->line || p >= e->line + sizeof(e->line)) return false;
  return memchr(p, '\0', static_cast<size_t>(e->line + sizeof(e->line) - p)) != nullptr;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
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
    bool ok = inet_pton(af, text.c_str(), &want) == 1;
    check(lease_addr_parse(af, text.c_str(), strlen(text.c_str()), &got) == ok, "address parse result");
    check(!ok || !memcmp(&want, &got, sizeof(got)), "address parse bytes");
  }

  // the whole input as one lease file
  FILE *fp = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
  if (!fp) return 0;
  lease_close();
  lease_stream.files = static_cast<lease_file *>(calloc(1, sizeof(lease_file)));
  lease_stream.files[0].fp = fp;
  lease_stream.files[0].odhcpd = odhcpd;
  lease_stream.count = 1;
  lease_stream.now = 1700000000;
  while (const lease_entry *e = lease_next()) check_record(e);
  check(lease_next() == nullptr, "stream ends");
  lease_close();
  return 0;
}

// libFuzzer target for the lease reader: the first byte picks the file
// format, the rest is the file. Every record must be what the plain
// reader of tests/plugin/leases/lease_reference.cc reads, for both families and
// each alone; the address texts and hardware addresses in the input must
// read as the C library reads them and be written back as it writes them.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <netinet/ether.h>

#include <string>
#include <vector>

#include "core/addr_text.h"
#include "core/mac_parse.h"
#include "leases/lease.h"
#include "tests/harness/fuzz.h"
#include "tests/plugin/leases/lease_reference.h"

namespace {

constexpr int64_t fuzz_now = 1700000000;

std::vector<lease_reference::record> by_reader(const uint8_t *data, size_t size, bool odhcpd,
                                               int af) {
  std::vector<lease_reference::record> out;
  bool failed = false;
  struct lease_stream s;
  lease_stream_init(&s, &failed);
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp || !lease_file_add_stream(&s, fp, odhcpd))
    return out;
  s.now = fuzz_now;
  while (const lease_entry *e = af ? lease_next_family(&s, af) : lease_next(&s)) {
    fuzz_check(e->n_addr <= lease_max_addrs, "address count");
    out.push_back(lease_reference::of_entry(e));
  }
  fuzz_check(lease_next(&s) == nullptr, "stream ends");
  lease_close(&s);
  return out;
}

std::vector<lease_reference::record> by_reference(const uint8_t *data, size_t size, bool odhcpd,
                                                  int af) {
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp)
    return {};
  auto out = lease_reference::read(fp, odhcpd, fuzz_now, af);
  fclose(fp);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  bool odhcpd = data[0] & 1;

  // the input as an address text and as a hardware address
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  for (int af : {AF_INET, AF_INET6}) {
    uint8_t want[16] = {}, got[16] = {};
    bool ok = inet_pton(af, text.c_str(), want) == 1;
    fuzz_check(addr_text_parse(af, text.c_str(), got) == ok, "address parse result");
    fuzz_check(!ok || !memcmp(want, got, sizeof(got)), "address parse bytes");
    char written[INET6_ADDRSTRLEN], mine[INET6_ADDRSTRLEN];
    if (ok) {
      inet_ntop(af, want, written, sizeof(written));
      addr_text_format(af, want, mine);
      fuzz_check(!strcmp(written, mine), "address text");
    }
  }
  struct ether_addr want_hw;
  uint8_t got_hw[6];
  bool hw_ok = ether_aton_r(text.c_str(), &want_hw) != nullptr;
  fuzz_check(mac_parse(text.c_str(), got_hw) == hw_ok, "hardware address parse result");
  fuzz_check(!hw_ok || !memcmp(got_hw, want_hw.ether_addr_octet, 6), "hardware address bytes");

  // the whole input as one lease file
  for (int af : {0, AF_INET, AF_INET6})
    fuzz_check(
        by_reader(data + 1, size - 1, odhcpd, af) == by_reference(data + 1, size - 1, odhcpd, af),
        "differs from the plain reader");
  return 0;
}

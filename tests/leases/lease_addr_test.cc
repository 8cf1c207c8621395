// The reply's address texts must be exactly what inet_ntop writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include "leases/lease_reply.h"

namespace {

void expect_same(int af, const lease_addr &a) {
  char want[INET6_ADDRSTRLEN], got[INET6_ADDRSTRLEN];
  ASSERT_NE(inet_ntop(af, &a, want, sizeof(want)), nullptr);
  EXPECT_STREQ(lease_addr_text(af, &a, got), want);
}

TEST(LeaseAddrText, MatchesInetNtop) {
  for (const char *text : {"::", "::1", "::2", "1::", "::ffff:192.168.1.1", "::192.168.1.1", "::0.0.0.1",
                           "::ffff:0:1.2.3.4", "1:0:0:1:0:0:0:1", "1:0:0:1:0:0:1:1", "1:0:1:0:1:0:1:0",
                           "fe80::1:0:0:1", "2001:db8:0:0:1:0:0:1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                           "0:0:1::", "1:2:3:4:5:6:7:0", "0:1:2:3:4:5:6:7", "::ffff:0.0.0.0", "::fffe:1.2.3.4",
                           "64:ff9b::1.2.3.4", "fd00::1a2b"}) {
    lease_addr a = {};
    ASSERT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    expect_same(AF_INET6, a);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    lease_addr a = {};
    for (int g = 0; g < 8; g++) {
      unsigned r = rng();
      unsigned w = (r & 3) ? 0 : (r >> 8) & (r & 4 ? 0xf : 0xffff);  // mostly zero groups
      if ((r & 0x70) == 0x70) w = 0xffff;
      a.bytes[2 * g] = static_cast<uint8_t>(w >> 8);
      a.bytes[2 * g + 1] = static_cast<uint8_t>(w);
    }
    expect_same(AF_INET6, a);
    uint32_t v4 = rng();
    memcpy(a.bytes, &v4, 4);
    expect_same(AF_INET, a);
    if (HasFailure()) break;
  }
}

}  // namespace

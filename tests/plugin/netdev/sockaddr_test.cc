// Socket addresses as reply text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include <gtest/gtest.h>

#include "netdev/netdev.h"

namespace {

const struct sockaddr *sa(const void *p) {
  return static_cast<const struct sockaddr *>(p);
}

// The room the texts go to; one for the whole file, so that a text must
// also clear what the one before left there.
char room[INET6_ADDRSTRLEN];

// Each call writes into the same room, so a returned text has to be compared before the next call.
const char *text_of(const struct sockaddr *addr) {
  return format_sockaddr(addr, room);
}

// Each text goes through inet_pton and must come back unchanged, so it is both the input and the
// expected answer.
TEST(FormatSockaddr, Inet) {
  const char *texts[] = {"0.0.0.0", "10.0.0.1", "255.255.255.255", "192.168.1.254"};
  for (const char *t : texts) {
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, t, &in.sin_addr), 1);
    EXPECT_STREQ(text_of(sa(&in)), t);
  }
}

// The texts the plugin writes whatever the C library's inet_ntop would
// (musl writes ::c0a8:101 where glibc writes ::192.168.1.1).
TEST(FormatSockaddr, Inet6) {
  struct Case {
    const char *in, *text;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},
      {"2001:db8:0:1:2:3:4:5", "2001:db8:0:1:2:3:4:5"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"::192.168.1.1", "::192.168.1.1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
  };
  for (const Case &c : cases) {
    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, c.in, &in6.sin6_addr), 1) << c.in;
    EXPECT_STREQ(text_of(sa(&in6)), c.text) << c.in;
  }
  // Bytes 10 and 11 stay zero between the 0xff ones, so the sixth group alone is zero: it must be
  // written as 0, not shortened to ::.
  struct sockaddr_in6 full = {};
  full.sin6_family = AF_INET6;
  memset(&full.sin6_addr, 0xff, 10);
  memset(reinterpret_cast<uint8_t *>(&full.sin6_addr) + 12, 0xff, 4);
  EXPECT_STREQ(text_of(sa(&full)), "ffff:ffff:ffff:ffff:ffff:0:ffff:ffff");
}

TEST(FormatSockaddr, PacketTakesSixBytesWhateverTheLength) {
  struct sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  // All eight bytes of sll_addr are filled, so that 77 or 88 in the text would show a read past
  // the sixth byte.
  const uint8_t bytes[8] = {0x02, 0xab, 0x0c, 0xde, 0xf0, 0x01, 0x77, 0x88};
  memcpy(ll.sll_addr, bytes, 8);
  for (unsigned char halen : {0, 4, 6, 8}) {
    ll.sll_halen = halen;
    EXPECT_STREQ(text_of(sa(&ll)), "02:AB:0C:DE:F0:01") << int(halen);
  }
}

TEST(FormatSockaddr, OtherFamiliesAndNoAddressAreEmpty) {
  struct sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(0x0a000001);
  ASSERT_STREQ(text_of(sa(&in)), "10.0.0.1");
  struct sockaddr_un un = {};
  un.sun_family = AF_UNIX;
  EXPECT_STREQ(text_of(sa(&un)), "") << "and the earlier text is gone";
  // Zeroed, its family is AF_UNSPEC.
  struct sockaddr unspec = {};
  EXPECT_STREQ(text_of(&unspec), "");
  EXPECT_STREQ(text_of(nullptr), "");
}

}  // namespace

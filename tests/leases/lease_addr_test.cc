// Address texts both ways must be exactly what inet_pton reads and
// inet_ntop writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/ether.h>

#include <random>

#include "leases/lease_addr.h"

namespace {

// Expects lease_addr_text to write the same characters as inet_ntop. The pointer it returns is
// what gets compared, and both buffers are large enough for either family.
void expect_same(int af, const lease_addr &a) {
  char want[INET6_ADDRSTRLEN], got[INET6_ADDRSTRLEN];
  ASSERT_NE(inet_ntop(af, &a, want, sizeof(want)), nullptr);
  EXPECT_STREQ(lease_addr_text(af, &a, got), want);
}

// Puts one text through the plain parser, the field parser and, for IPv6, the shape check, with
// inet_pton and inet_ntop as the judges. Callers need not know whether the text is valid.
void expect_parse_same(int af, const std::string &text) {
  // Both start as zeros because an IPv4 address fills just the first four bytes, while the memcmp
  // below covers the whole lease_addr.
  lease_addr want = {}, got = {};
  int ok = inet_pton(af, text.c_str(), &want);
  bool canonical = false;
  bool parsed = lease_addr_parse(af, text.data(), text.size(), &got, &canonical);
  ASSERT_EQ(parsed, ok == 1) << (af == AF_INET ? "v4 " : "v6 ") << text;
  if (parsed) {
    EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0) << text;
    // a reply copies a text said to be inet_ntop's instead of writing it
    char written[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(af, &want, written, sizeof(written)), nullptr);
    // canonical must say whether inet_ntop would write this very text. "0::1" parses, yet it is
    // written "::1", so there it has to be false.
    EXPECT_EQ(canonical, text == written) << text << " written " << written;
  } else {
    // A failed parse must leave the caller's address untouched, which shows here as still being
    // zero.
    static const lease_addr zero = {};
    EXPECT_EQ(memcmp(&got, &zero, sizeof(got)), 0) << "written on failure: " << text;
  }
  // as a field of a lease line, with room to read past it in vectors;
  // what follows the field must not count
  std::string padded = text;
  // The filler is made of characters that can occur in an address, so a parser that reads on past
  // the given length gets a different result instead of stopping by luck.
  while (padded.size() < text.size() + lease_field_slack)
    padded += ":0a:";
  lease_addr field = {};
  // Starts as the opposite of the expected answer, so the comparison below passes only if the
  // field parser sets the flag, on failure too.
  bool field_canonical = !canonical;
  ASSERT_EQ(lease_addr_parse_field(af, padded.data(), text.size(), &field, &field_canonical),
            ok == 1)
      << "field " << text;
  EXPECT_EQ(memcmp(&field, &got, sizeof(got)), 0) << "field " << text;
  EXPECT_EQ(field_canonical, canonical) << "field " << text;
  // taken as written by its shape alone: only a text inet_ntop writes
  if (af == AF_INET6 && lease_addr_v6_as_written(padded.data(), text.size())) {
    // Checked in one direction only. The shape check may decline a text that inet_ntop does write:
    // "1:0:0:1::2" is declined in a test below although its three-zero run is rightly the
    // compressed one. Accepting a text that inet_ntop writes differently would be the error.
    EXPECT_TRUE(ok == 1 && canonical) << "as written: " << text;
  }
}

TEST(LeaseAddrAsWritten, TheUsualTextsAreTakenAsTheyStand) {
  for (const char *text :
       {"fd00::1", "2001:db8::1:2", "fe80::1234:5678:9abc:def0", "1:2:3:4:5:6:7:8", "1:0:2::3",
        "fd01::95e", "1::", "2001:db8:0:1:2:3:4:5", "fd00:abcd:ef01:2345:6789::1"}) {
    // The colons behind the text would change its shape if the check looked beyond the length it
    // is given.
    std::string padded = text + std::string(lease_field_slack, ':');
#if defined(__SSE2__)  // elsewhere every text goes to the full reader
    EXPECT_TRUE(lease_addr_v6_as_written(padded.data(), strlen(text))) << text;
#endif
    expect_parse_same(AF_INET6, text);
  }
}

// Texts that read as addresses but that inet_ntop writes otherwise: a
// zero group beside the "::" lengthens its run, a "0" group compressed
// alone, a longer run left standing. None may be taken as it stands.
TEST(LeaseAddrAsWritten, OtherSpellingsAreWrittenOut) {
  // In "1::2:0:0:0:3" the "::" stands for two zero groups while three are spelled out. inet_ntop
  // compresses the longest run and writes "1:0:0:2::3".
  for (const char *text : {"1:0::2", "1::0:2", "0::1", "::0:1", "fd00::0", "1:0:0:1::2",
                           "1::2:0:0:0:3", "1:0:2:3:4:5:6:7::"}) {
    std::string padded = text + std::string(lease_field_slack, ':');
    EXPECT_FALSE(lease_addr_v6_as_written(padded.data(), strlen(text))) << text;
    expect_parse_same(AF_INET6, text);
  }
}

TEST(LeaseAddrText, MatchesInetNtop) {
  for (const char *text : {"::",
                           "::1",
                           "::2",
                           "1::",
                           "::ffff:192.168.1.1",
                           "::192.168.1.1",
                           "::0.0.0.1",
                           "::ffff:0:1.2.3.4",
                           "1:0:0:1:0:0:0:1",
                           "1:0:0:1:0:0:1:1",
                           "1:0:1:0:1:0:1:0",
                           "fe80::1:0:0:1",
                           "2001:db8:0:0:1:0:0:1",
                           "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                           "0:0:1::",
                           "1:2:3:4:5:6:7:0",
                           "0:1:2:3:4:5:6:7",
                           "::ffff:0.0.0.0",
                           "::fffe:1.2.3.4",
                           "64:ff9b::1.2.3.4",
                           "fd00::1a2b"}) {
    lease_addr a = {};
    ASSERT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    expect_same(AF_INET6, a);
    expect_parse_same(AF_INET6, text);
  }
  // The fixed seed gives the same addresses on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    lease_addr a = {};
    for (int g = 0; g < 8; g++) {
      unsigned r = rng();
      // Three groups in four are zero, which makes runs of differing length common. The others
      // take their value from bit 8 upwards, cut to one digit when bit 2 is set: r = 0x1234 gives
      // 0x12 & 0xf = 2.
      unsigned w = (r & 3) ? 0 : (r >> 8) & (r & 4 ? 0xf : 0xffff);  // mostly zero groups
      // One group in eight becomes ffff whatever was chosen above, so the prefix of IPv4-mapped
      // addresses can turn up.
      if ((r & 0x70) == 0x70)
        w = 0xffff;
      // High byte first, the network order that inet_ntop expects.
      a.bytes[2 * g] = static_cast<uint8_t>(w >> 8);
      a.bytes[2 * g + 1] = static_cast<uint8_t>(w);
    }
    expect_same(AF_INET6, a);
    char text[INET6_ADDRSTRLEN];
    expect_parse_same(AF_INET6, inet_ntop(AF_INET6, &a, text, sizeof(text)));
    uint32_t v4 = rng();
    // Overwrites the first four bytes and leaves the rest of the IPv6 address behind them, which
    // must not show in the IPv4 text.
    memcpy(a.bytes, &v4, 4);
    expect_same(AF_INET, a);
    expect_parse_same(AF_INET, inet_ntop(AF_INET, &a, text, sizeof(text)));
    if (HasFailure())
      break;
  }
}

TEST(LeaseAddrParse, MatchesInetPton) {
  for (const char *text : {"",
                           ":",
                           "::",
                           ":::",
                           "::1",
                           "1::",
                           "1:",
                           ":1",
                           "1::2::3",
                           "1:2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7::",
                           "::2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:7:8::",
                           "12345::",
                           "01234::",
                           "0000::",
                           "fFfF::",
                           "g::",
                           "::ffff:1.2.3.4",
                           "::1.2.3.4",
                           "1.2.3.4",
                           "::1.2.3",
                           "::1.2.3.4.5",
                           "::01.2.3.4",
                           "::256.1.1.1",
                           "1:2:3:4:5:6:1.2.3.4",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "::a.2.3.4",
                           "1.2.3.4::",
                           "::1.2.3.4:1",
                           " ::1",
                           "::1 ",
                           "0.0.0.0",
                           "255.255.255.255",
                           "256.0.0.0",
                           "1.2.3",
                           "1.2.3.4.",
                           ".1.2.3.4",
                           "1..2.3",
                           "01.2.3.4",
                           "0.00.0.0",
                           "1.2.3.04",
                           "1.2.3.4/32",
                           "fd00::1a2b/128",
                           "::ffff:0.0.0.0",
                           "1::2:3.4.5.6",
                           "1:::2"}) {
    expect_parse_same(AF_INET6, text);
    expect_parse_same(AF_INET, text);
  }
  std::mt19937 rng(11);
  // Colons and dots are repeated to be drawn more often, and 'g' is there as a letter that is no
  // hex digit. The draws use sizeof - 1 to leave out the closing NUL, at which inet_pton would
  // stop while the other parser goes by the length.
  const char alphabet[] = "0123456789abcdefABCDEFg:.:.::";
  std::string seeds[] = {"fd00::1a2b", "::ffff:192.168.1.1", "2001:db8:0:0:1:0:0:1", "192.168.1.10",
                         "1:2:3:4:5:6:7:8"};
  for (int i = 0; i < 300000 && !HasFailure(); i++) {
    std::string text;
    // Odd rounds build 0 to 41 random characters, which rarely form an address. Even rounds damage
    // a good one slightly and so stay close to the border between valid and invalid.
    if (i % 2) {
      size_t len = rng() % 42;
      for (size_t j = 0; j < len; j++)
        text += alphabet[rng() % (sizeof(alphabet) - 1)];
    } else {
      text = seeds[rng() % std::size(seeds)];
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; edits--) {
        // The position may equal the size. Nothing can be erased there, so the edit becomes an
        // insertion at the end.
        size_t at = rng() % (text.size() + 1);
        if (rng() % 2 && at < text.size())
          text.erase(at, 1);
        else
          text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
      }
    }
    expect_parse_same(AF_INET6, text);
    expect_parse_same(AF_INET, text);
  }
}

// ether_aton_r decides what is valid. The bytes are compared on success alone, so what a failed
// parse leaves in got is not tested.
void expect_hw_same(const std::string &text) {
  struct ether_addr want;
  uint8_t got[6];
  bool ok = ether_aton_r(text.c_str(), &want) != nullptr;
  ASSERT_EQ(lease_hw_parse(text.c_str(), got), ok) << '"' << text << '"';
  if (ok) {
    EXPECT_EQ(memcmp(got, want.ether_addr_octet, 6), 0) << text;
  }
}

TEST(LeaseHwParse, MatchesEtherAton) {
  // The list mixes good and bad texts without saying which is which. Several differ just in what
  // follows the last digit, where the parser has to end a one-digit or two-digit group as
  // ether_aton_r does.
  for (const char *text : {"",
                           "aa:bb:cc:dd:ee:ff",
                           "AA:BB:CC:DD:EE:FF",
                           "a:b:c:d:e:f",
                           "0:0:0:0:0:0",
                           "aa:bb:cc:dd:ee",
                           "aa:bb:cc:dd:ee:",
                           "aa:bb:cc:dd:ee:ff:",
                           "aa:bb:cc:dd:ee:ffzz",
                           "aa:bb:cc:dd:ee:f",
                           "aa:bb:cc:dd:ee:fz",
                           "aa:bb:cc:dd:ee:f\v",
                           "aa:bb:cc:dd:ee:f\r",
                           "aaa:bb:cc:dd:ee:ff",
                           "aa-bb-cc-dd-ee-ff",
                           "aabbccddeeff",
                           "1234567",
                           "01:02",
                           ":aa:bb:cc:dd:ee",
                           "aa::bb:cc:dd:ee",
                           "g0:00:00:00:00:00",
                           "\xaa:bb:cc:dd:ee:ff"}) {
    expect_hw_same(text);
  }
  std::mt19937 rng(13);
  // The bytes 0x80 and 0xff are negative where char is signed, so they catch a parser that uses a
  // character as a table index without a cast.
  const char alphabet[] = "0123456789abcdefABCDEFgG::::: \t\v\r\x80\xff";
  for (int i = 0; i < 300000 && !HasFailure(); i++) {
    std::string text;
    if (i % 2) {
      size_t len = rng() % 20;
      for (size_t j = 0; j < len; j++)
        text += alphabet[rng() % (sizeof(alphabet) - 1)];
    } else {
      // Mixes one-digit and two-digit groups, so a single edit can turn one kind into the other,
      // or make a group too long.
      text = "02:0a:b0:c:ff:1e";
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; edits--) {
        size_t at = rng() % (text.size() + 1);
        if (rng() % 2 && at < text.size())
          text.erase(at, 1);
        else
          text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
      }
    }
    expect_hw_same(text);
  }
}

}  // namespace

// Address texts both ways and hardware addresses, each against fixed
// texts: what glibc's inet_pton, inet_ntop and ether_aton give for them,
// whatever the C library of this build. The random runs against the C
// library itself need glibc's and say so elsewhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/ether.h>

#include <random>
#include <string>
#include <vector>

#include "core/addr_text.h"
#include "core/mac_parse.h"
#include "core/rpc.h"
#include "lease_test_util.h"

namespace {

// Holds the text readers and the address writer to one set of answers, first by tables of
// literals, then by random runs. Some runs check the code against itself, by reading back what it
// wrote or by comparing the canonical flag with a fresh writing; others put the same text through
// the C library and compare results and bytes. The generators have fixed seeds, so a failure comes
// back on the next run, and the random loops end at the first failure instead of reporting
// thousands.
std::string hex_of(const uint8_t *b, size_t n) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(pair, sizeof(pair), "%02x", b[i]);
    out += pair;
  }
  return out;
}

// A text read as an IPv6 address, then written: the text glibc writes.
struct FormatCase {
  const char *text, *written;
};
const FormatCase format_cases[] = {
    {"::", "::"},
    {"::1", "::1"},
    {"::2", "::2"},
    {"1::", "1::"},
    {"::ffff:192.168.1.1", "::ffff:192.168.1.1"},
    {"::192.168.1.1", "::192.168.1.1"},
    {"::0.0.0.1", "::1"},
    {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
    {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
    {"1:0:0:1:0:0:1:1", "1::1:0:0:1:1"},
    {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
    {"fe80::1:0:0:1", "fe80::1:0:0:1"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"0:0:1::", "0:0:1::"},
    {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
    {"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
    {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
    {"::fffe:1.2.3.4", "::fffe:102:304"},
    {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
    {"fd00::1a2b", "fd00::1a2b"},
    {"1:0::2", "1::2"},
    {"1::0:2", "1::2"},
    {"0::1", "::1"},
    {"::0:1", "::1"},
    {"fd00::0", "fd00::"},
    {"1:0:0:1::2", "1:0:0:1::2"},
    {"1::2:0:0:0:3", "1:0:0:2::3"},
    {"::1.0.0.0", "::1.0.0.0"},
    {"::0:1.2.3.4", "::1.2.3.4"},
    {"FD00::ABCD", "fd00::abcd"},
    {"fd00:0000::0001", "fd00::1"},
    {"::ffff:1:2", "::ffff:0.1.0.2"},
    {"0:0:0:0:0:ffff:102:304", "::ffff:1.2.3.4"},
};

TEST(LeaseAddrText, MatchesInetNtop) {
  for (const auto &c : format_cases) {
    uint8_t a[16];
    ASSERT_TRUE(addr_text_parse(AF_INET6, c.text, a)) << c.text;
    char text[INET6_ADDRSTRLEN];
    // The writer returns the text's length without the terminator.
    EXPECT_EQ(addr_text_format(AF_INET6, a, text), strlen(c.written)) << c.text;
    EXPECT_STREQ(text, c.written) << c.text;
  }
  // Parts of one, two and three digits, with 99 and 100 on either side of the last step.
  const struct {
    uint8_t b[4];
    const char *written;
  } v4[] = {{{0, 0, 0, 0}, "0.0.0.0"},
            {{255, 255, 255, 255}, "255.255.255.255"},
            {{192, 168, 1, 10}, "192.168.1.10"},
            {{10, 0, 99, 100}, "10.0.99.100"}};
  for (const auto &c : v4) {
    char text[INET6_ADDRSTRLEN];
    EXPECT_EQ(addr_text_format(AF_INET, c.b, text), strlen(c.written));
    EXPECT_STREQ(text, c.written);
  }
}

// Written, then read back: the same address, and the text written again
// is the same text. Random addresses, mostly of zero groups so that every
// shape of "::" and of the dotted tails comes up.
TEST(LeaseAddrText, ReadsBackWhatItWrites) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000 && !HasFailure(); i++) {
    uint8_t a[16];
    for (int g = 0; g < 8; g++) {
      unsigned r = rng();
      // Three draws in four give a zero group. Otherwise bit 2 picks a single digit or a full
      // group from the bits above: r = 0xab04 gives b, r = 0xab00 gives ab.
      unsigned w = (r & 3) ? 0 : (r >> 8) & (r & 4 ? 0xf : 0xffff);
      // One draw in eight overrides the group with ffff, which the mapped form ::ffff:a.b.c.d
      // needs and which a plain 16-bit draw would hardly ever give.
      if ((r & 0x70) == 0x70)
        w = 0xffff;
      a[2 * g] = static_cast<uint8_t>(w >> 8);
      a[2 * g + 1] = static_cast<uint8_t>(w);
    }
    // For IPv4 just the first four bytes of a are written and compared, which are its first two
    // groups.
    for (int af : {AF_INET6, AF_INET}) {
      char text[INET6_ADDRSTRLEN], again[INET6_ADDRSTRLEN];
      addr_text_format(af, a, text);
      uint8_t back[16] = {};
      ASSERT_TRUE(addr_text_parse(af, text, back)) << text;
      ASSERT_EQ(hex_of(back, af == AF_INET ? 4 : 16), hex_of(a, af == AF_INET ? 4 : 16)) << text;
      addr_text_format(af, back, again);
      EXPECT_STREQ(again, text);
    }
  }
}

// The answer copies an address's text when the reader calls it canonical:
// that must be exactly when writing the address gives the same text (a
// dotted tail is always written afresh: it is never called canonical). Random
// addresses, each spelled in many ways: either case, with and without
// leading zeros, any run of zero groups (or none) as "::", a dotted tail.
TEST(LeaseAddrText, CanonicalExactlyWhenWrittenTheSame) {
  std::mt19937 rng(11);
  // Counts of both outcomes, checked after the loop, so that the run can't pass on texts of one
  // kind alone.
  int canonical_seen = 0, other_seen = 0;
  for (int i = 0; i < 200000 && !HasFailure(); i++) {
    unsigned w[8];
    for (unsigned &g : w) {
      unsigned r = rng();
      // The same weighting as in the test above: mostly zero groups, some single digits, some
      // ffff.
      g = (r & 3) ? 0 : (r >> 8) & (r & 4 ? 0xf : 0xffff);
      if ((r & 0x70) == 0x70)
        g = 0xffff;
    }
    unsigned style = rng();
    // the zero run spelled "::": [from, to), none when from == to
    int from = static_cast<int>(rng() % 8), to = from;
    // There is a "::" only if the group at from is zero. Each further zero group joins it with a
    // chance of three in four, so it may cover a single group or part of a run, spellings the
    // writer does not produce.
    if (style & 1)
      while (to < 8 && w[to] == 0 && (to == from || (rng() & 3)))
        to++;
    // The dotted tail stands for groups 6 and 7, so the "::" must end before them.
    bool dotted = (style & 2) && (style & 4) && to <= 6;
    // the groups before the "::" and after it (all of them without one)
    std::vector<std::string> head, tail;
    bool gap = false;
    for (int g = 0; g < (dotted ? 6 : 8); g++) {
      // Jumps over the groups the "::" stands for: with from = 2 and to = 5, g becomes 4 and the
      // loop's own step goes on at 5. From here on groups go to the tail.
      if (g == from && to > from) {
        gap = true;
        g = to - 1;
        continue;
      }
      char group[8];
      // Padding to four digits, to two, or none: the value 5 comes out as 0005, 05 or 5.
      snprintf(group, sizeof(group), (style & 8) ? "%04x" : (style & 16) ? "%02x" : "%x", w[g]);
      (gap ? tail : head).push_back(group);
    }
    if (dotted) {
      char quad[48];
      snprintf(quad, sizeof(quad), "%u.%u.%u.%u", w[6] >> 8, w[6] & 0xff, w[7] >> 8, w[7] & 0xff);
      (gap ? tail : head).push_back(quad);
    }
    auto join = [](const std::vector<std::string> &parts) {
      std::string out;
      for (const std::string &p : parts)
        out += (out.empty() ? "" : ":") + p;
      return out;
    };
    // An empty list joins to nothing, so a "::" at either end needs no case of its own: head {1}
    // and tail {2} give 1::2, and two empty lists give "::".
    std::string text = join(head) + (gap ? "::" + join(tail) : "");
    // Each letter is decided alone, so one group can mix both cases, as in aBc.
    if (style & 32)
      for (char &c : text)
        if (c >= 'a' && c <= 'f' && (rng() & 1))
          c = static_cast<char>(c - 'a' + 'A');
    // About 50000 of the 200000 rounds take this path. Without it, few of the longer addresses
    // would happen to be spelled the writer's way.
    if (rng() % 4 == 0) {  // the writer's own spelling
      uint8_t a[16];
      // Groups go into the address high byte first, in network order.
      for (int g = 0; g < 8; g++) {
        a[2 * g] = static_cast<uint8_t>(w[g] >> 8);
        a[2 * g + 1] = static_cast<uint8_t>(w[g]);
      }
      char own[INET6_ADDRSTRLEN];
      addr_text_format(AF_INET6, a, own);
      text = own;
    }
    uint8_t back[16];
    bool canonical = false;
    if (!addr_text_parse_canonical(AF_INET6, text.c_str(), back, &canonical))
      continue;  // a spelling the reader refuses (a "::" of nothing)
    char again[INET6_ADDRSTRLEN];
    addr_text_format(AF_INET6, back, again);
    bool has_dot = text.find('.') != std::string::npos;
    EXPECT_EQ(canonical, text == again && !has_dot) << text << " is written " << again;
    (canonical ? canonical_seen : other_seen)++;
  }
  EXPECT_GT(canonical_seen, 10000);
  EXPECT_GT(other_seen, 10000);
  // IPv4 is read only as it is written.
  for (const char *t : {"10.0.0.1", "255.255.255.255", "0.0.0.0"}) {
    uint8_t b[4];
    bool canonical = false;
    ASSERT_TRUE(addr_text_parse_canonical(AF_INET, t, b, &canonical)) << t;
    EXPECT_TRUE(canonical) << t;
  }
}

// A text and the bytes it reads as in each family, nullptr where it is
// refused.
struct ParseCase {
  const char *text, *v4, *v6;
};
// The v4 and v6 columns hold the expected bytes in hex, and no text is good for both families. A
// group has at most four digits, leading zeros included, and "::" may come once and must stand for
// at least one group: seven groups and "::" are read, eight are refused. A dotted tail counts as
// two groups, so six may precede it, and its parts take no leading zero and nothing above 255.
const ParseCase parse_cases[] = {
    {"", nullptr, nullptr},
    {":", nullptr, nullptr},
    {"::", nullptr, "00000000000000000000000000000000"},
    {":::", nullptr, nullptr},
    {"::1", nullptr, "00000000000000000000000000000001"},
    {"1::", nullptr, "00010000000000000000000000000000"},
    {"1:", nullptr, nullptr},
    {":1", nullptr, nullptr},
    {"1::2::3", nullptr, nullptr},
    {"1:2:3:4:5:6:7:8", nullptr, "00010002000300040005000600070008"},
    {"1:2:3:4:5:6:7:8:9", nullptr, nullptr},
    {"1:2:3:4:5:6:7::", nullptr, "00010002000300040005000600070000"},
    {"::2:3:4:5:6:7:8", nullptr, "00000002000300040005000600070008"},
    {"1:2:3:4:5:6:7:8::", nullptr, nullptr},
    {"12345::", nullptr, nullptr},
    {"01234::", nullptr, nullptr},
    {"0000::", nullptr, "00000000000000000000000000000000"},
    {"fFfF::", nullptr, "ffff0000000000000000000000000000"},
    {"g::", nullptr, nullptr},
    {"::ffff:1.2.3.4", nullptr, "00000000000000000000ffff01020304"},
    {"::1.2.3.4", nullptr, "00000000000000000000000001020304"},
    {"1.2.3.4", "01020304", nullptr},
    {"::1.2.3", nullptr, nullptr},
    {"::1.2.3.4.5", nullptr, nullptr},
    {"::01.2.3.4", nullptr, nullptr},
    {"::256.1.1.1", nullptr, nullptr},
    {"1:2:3:4:5:6:1.2.3.4", nullptr, "00010002000300040005000601020304"},
    {"1:2:3:4:5:6:7:1.2.3.4", nullptr, nullptr},
    {"::a.2.3.4", nullptr, nullptr},
    {"1.2.3.4::", nullptr, nullptr},
    {"::1.2.3.4:1", nullptr, nullptr},
    {" ::1", nullptr, nullptr},
    {"::1 ", nullptr, nullptr},
    {"0.0.0.0", "00000000", nullptr},
    {"255.255.255.255", "ffffffff", nullptr},
    {"256.0.0.0", nullptr, nullptr},
    {"1.2.3", nullptr, nullptr},
    {"1.2.3.4.", nullptr, nullptr},
    {".1.2.3.4", nullptr, nullptr},
    {"1..2.3", nullptr, nullptr},
    {"01.2.3.4", nullptr, nullptr},
    {"0.00.0.0", nullptr, nullptr},
    {"1.2.3.04", nullptr, nullptr},
    {"1.2.3.4/32", nullptr, nullptr},
    {"fd00::1a2b/128", nullptr, nullptr},
    {"::ffff:0.0.0.0", nullptr, "00000000000000000000ffff00000000"},
    {"1::2:3.4.5.6", nullptr, "00010000000000000000000203040506"},
    {"1:::2", nullptr, nullptr},
    {"1:2:3:4:5:6::1.2.3.4", nullptr, nullptr},
    {"::12345.1.1.1", nullptr, nullptr},
    {"1.2.3.4 ", nullptr, nullptr},
    {"00000::", nullptr, nullptr},
    {"::0000", nullptr, "00000000000000000000000000000000"},
    {"1:2:3:4:5:6:7:8:", nullptr, nullptr},
    {"::fffff", nullptr, nullptr},
};

TEST(LeaseAddrParse, MatchesInetPton) {
  for (const auto &c : parse_cases) {
    for (int af : {AF_INET, AF_INET6}) {
      const char *want = af == AF_INET ? c.v4 : c.v6;
      size_t n = af == AF_INET ? 4 : 16;
      uint8_t got[16];
      // A known filling, so that a write to the buffer by a refused text shows below.
      memset(got, 0xee, sizeof(got));
      bool ok = addr_text_parse(af, c.text, got);
      ASSERT_EQ(ok, want != nullptr) << (af == AF_INET ? "v4 " : "v6 ") << '"' << c.text << '"';
      if (ok) {
        EXPECT_EQ(hex_of(got, n), want) << c.text;
      } else {
        // 32 times e is the filling of all 16 bytes. The whole buffer is compared for IPv4 too, so
        // a refused text may not leave even a partly read address behind.
        EXPECT_EQ(hex_of(got, 16), std::string(32, 'e')) << "written on failure: " << c.text;
      }
    }
  }
}

// A text and the address ether_aton reads in it, nullptr where it is
// refused.
struct HwCase {
  const char *text, *mac;
};

// A fatal assertion leaves just this function, so the caller's loop still goes on to the remaining
// texts.
void expect_hw(const HwCase &c) {
  uint8_t got[6];
  bool ok = mac_parse(c.text, got);
  ASSERT_EQ(ok, c.mac != nullptr) << '"' << c.text << '"';
  if (ok) {
    // The expected texts are in upper case with two digits a part, whatever the spelling read:
    // a:b:c:d:e:f is compared as 0A:0B:0C:0D:0E:0F.
    EXPECT_EQ(lease_test::mac_text(got), c.mac) << c.text;
  }
}

// The first five parts are one or two hex digits and a colon. The sixth is looser: after two
// digits whatever follows is ignored, but after a single digit the text must end or go on with
// white space. So ee:ffzz is read, ee:fz is refused, and ee:f followed by a space, \x0b or \x0d
// gives 0F.
const HwCase hw_cases[] = {
    {"", nullptr},
    {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
    {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
    {"a:b:c:d:e:f", "0A:0B:0C:0D:0E:0F"},
    {"0:0:0:0:0:0", "00:00:00:00:00:00"},
    {"aa:bb:cc:dd:ee", nullptr},
    {"aa:bb:cc:dd:ee:", nullptr},
    {"aa:bb:cc:dd:ee:ff:", "AA:BB:CC:DD:EE:FF"},
    {"aa:bb:cc:dd:ee:ffzz", "AA:BB:CC:DD:EE:FF"},
    {"aa:bb:cc:dd:ee:f", "AA:BB:CC:DD:EE:0F"},
    {"aa:bb:cc:dd:ee:fz", nullptr},
    {"aa:bb:cc:dd:ee:f\x0b"
     "",
     "AA:BB:CC:DD:EE:0F"},
    {"aa:bb:cc:dd:ee:f\x0d"
     "",
     "AA:BB:CC:DD:EE:0F"},
    {"aaa:bb:cc:dd:ee:ff", nullptr},
    {"aa-bb-cc-dd-ee-ff", nullptr},
    {"aabbccddeeff", nullptr},
    {"1234567", nullptr},
    {"01:02", nullptr},
    {":aa:bb:cc:dd:ee", nullptr},
    {"aa::bb:cc:dd:ee", nullptr},
    {"g0:00:00:00:00:00", nullptr},
    {"\xaa"
     ":bb:cc:dd:ee:ff",
     nullptr},
    {"aa:bb:cc:dd:ee:f ", "AA:BB:CC:DD:EE:0F"},
    {"aa:bb:cc:dd:ee:f\x01"
     "",
     nullptr},
};

TEST(LeaseHwParse, MatchesEtherAton) {
  for (const auto &c : hw_cases)
    expect_hw(c);
}

// The probe texts on which musl's ether_aton and glibc's part: the answer
// is glibc's on every C library.
const HwCase musl_probes[] = {
    {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
    {"a:b:c:d:e:f", "0A:0B:0C:0D:0E:0F"},
    {"aa::cc:dd:ee:ff", nullptr},
    {"aa:bb:cc:dd:ee:", nullptr},
    {"0x1:2:3:4:5:6", nullptr},
    {"001:2:3:4:5:6", nullptr},
    {"+a:b:c:d:e:f", nullptr},
    {":::::", nullptr},
    {"aa:bb:cc:dd:ee:ff#x", "AA:BB:CC:DD:EE:FF"},
    {"aa:bb:cc:dd:ee:ff:00", "AA:BB:CC:DD:EE:FF"},
};

// The expected results are literals, so this runs on every build: an empty part, a 0x prefix, a
// plus sign and a third digit are refused, while text after a complete sixth part is let through.
TEST(LeaseHwParse, ProbesWhereMuslDiffersGetGlibcsAnswer) {
  for (const auto &c : musl_probes)
    expect_hw(c);
}

#if defined(__GLIBC__)
// Random texts against the C library's own readers: glibc's answers are
// the plugin's by design, musl's are not.
void expect_parse_as_glibc(int af, const std::string &text) {
  uint8_t want[16] = {}, got[16] = {};
  // inet_pton returns 1 only for a text it has read; the 0 of a malformed text counts as refused.
  bool ok = inet_pton(af, text.c_str(), want) == 1;
  ASSERT_EQ(addr_text_parse(af, text.c_str(), got), ok)
      << (af == AF_INET ? "v4 " : "v6 ") << '"' << text << '"';
  if (ok) {
    EXPECT_EQ(memcmp(got, want, af == AF_INET ? 4 : 16), 0) << text;
  }
  char written[INET6_ADDRSTRLEN], mine[INET6_ADDRSTRLEN];
  if (ok) {
    // The writer gets the bytes the C library read, not those of the reader under test, so a fault
    // in one doesn't hide in the other.
    inet_ntop(af, want, written, sizeof(written));
    addr_text_format(af, want, mine);
    EXPECT_STREQ(mine, written) << text;
  }
}

TEST(LeaseAddrParse, RandomTextsAsGlibcReadsThem) {
  std::mt19937 rng(11);
  // Colons and dots are repeated to be drawn more often, and g is there as a letter that is no hex
  // digit.
  const char alphabet[] = "0123456789abcdefABCDEFg:.:.::";
  std::string seeds[] = {"fd00::1a2b", "::ffff:192.168.1.1", "2001:db8:0:0:1:0:0:1", "192.168.1.10",
                         "1:2:3:4:5:6:7:8"};
  for (int i = 0; i < 300000 && !HasFailure(); i++) {
    std::string text;
    // Odd rounds build a text from nothing, which is nearly always refused. Even rounds change a
    // good address in one to three places, which keeps it near the border between read and
    // refused.
    if (i % 2) {
      // Up to 41 characters, a little more than the 39 of eight full groups.
      size_t len = rng() % 42;
      for (size_t j = 0; j < len; j++)
        text += alphabet[rng() % (sizeof(alphabet) - 1)];
    } else {
      text = seeds[rng() % std::size(seeds)];
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; edits--) {
        // The position may be just past the end, where an insert appends. There is nothing to
        // erase there, so that draw turns into an insert as well, and a text edited down to
        // nothing still works.
        size_t at = rng() % (text.size() + 1);
        if (rng() % 2 && at < text.size())
          text.erase(at, 1);
        else
          text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
      }
    }
    // Each text goes to both families, so an IPv4 text must also be refused as IPv6 and the other
    // way round.
    expect_parse_as_glibc(AF_INET6, text);
    expect_parse_as_glibc(AF_INET, text);
  }
}

TEST(LeaseHwParse, RandomTextsAsGlibcReadsThem) {
  std::mt19937 rng(13);
  // White space is here because it may follow a single last digit, and the two last bytes because
  // they are negative where char is signed.
  const char alphabet[] = "0123456789abcdefABCDEFgG::::: \t\v\r\x80\xff";
  for (int i = 0; i < 300000 && !HasFailure(); i++) {
    std::string text;
    if (i % 2) {
      size_t len = rng() % 20;
      for (size_t j = 0; j < len; j++)
        text += alphabet[rng() % (sizeof(alphabet) - 1)];
    } else {
      // Has a part of one digit among parts of two, so that a single edit can reach either length.
      text = "02:0a:b0:c:ff:1e";
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; edits--) {
        size_t at = rng() % (text.size() + 1);
        if (rng() % 2 && at < text.size())
          text.erase(at, 1);
        else
          text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
      }
    }
    struct ether_addr want;
    uint8_t got[6];
    bool ok = ether_aton_r(text.c_str(), &want) != nullptr;
    // got is looked at only after a success; a refused text need not have filled it.
    ASSERT_EQ(mac_parse(text.c_str(), got), ok) << '"' << text << '"';
    if (ok) {
      EXPECT_EQ(memcmp(got, want.ether_addr_octet, 6), 0) << text;
    }
  }
}
#else
// Carries the same name as the glibc test, so that the run lists it as skipped instead of leaving
// it out.
TEST(LeaseAddrParse, RandomTextsAsGlibcReadsThem) {
  GTEST_SKIP() << "compares with glibc's inet_pton and inet_ntop; this C library is another";
}
TEST(LeaseHwParse, RandomTextsAsGlibcReadsThem) {
  GTEST_SKIP() << "compares with glibc's ether_aton; this C library is another";
}
#endif

}  // namespace

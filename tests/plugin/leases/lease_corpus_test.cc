// The lease reader against the plain reader of lease_reference.cc over a
// generated corpus of both formats: every field shape the formats know,
// good and bad, lines cut at 511 characters, NULs, lines without a
// newline at the end of a file, IPv6 texts in every spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/rpc.h"
#include "lease_reference.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"

using namespace std::string_literals;

namespace {

// The moment both readers are given, in place of the clock, so a run does not depend on the day.
// The times in ends sit around it: 1699999999 is one second before, 1700000000 the same second,
// 1700000001 one after.
constexpr int64_t now = 1700000000;

// The texts test number parsing at its limits. 9223372036854775807 is the largest int64_t and
// 9223372036854775808 one too many. In ASCII '/' comes just before '0' and ':' just after '9', so
// "0000000/" and "1234567:" catch a digit test that is off by one at either bound. "\v+1700000007"
// has what strtoll skips or takes before the digits: white space that is no blank of the corpus,
// and a sign.
const std::vector<std::string> ends = {"0",
                                       "-1",
                                       "-7",
                                       "1",
                                       "1700000000",
                                       "1700000001",
                                       "1700003600",
                                       "1699999999",
                                       "4102444800",
                                       "99999999999999999999999",
                                       "-99999999999",
                                       "9223372036854775807",
                                       "-9223372036854775808",
                                       "9223372036854775808",
                                       "soon",
                                       "1700000060xyz",
                                       "\v+1700000007",
                                       "+1700000005",
                                       "007",
                                       "12345678",
                                       "1700000000.5",
                                       "17000000/1",
                                       "1700000000\x01",
                                       "-1700000000000000",
                                       "123456789012345678",
                                       "1234567890123456789",
                                       "9223372036854775806",
                                       "00000000000000000000001700000009",
                                       "1234567:",
                                       "0000000:",
                                       "-000000:1",
                                       "0000000/",
                                       ""};
// Besides good addresses in both cases and with one-digit parts, the list has too few and too many
// parts, empty parts and texts without colons. "0x1" and "+a" are forms strtoul takes in base 16,
// so a part parsed that way would pass where another parser refuses it.
const std::vector<std::string> macs = {"aa:bb:cc:dd:ee:ff",
                                       "AA:BB:CC:DD:EE:0F",
                                       "a:b:c:d:e:f",
                                       "00:11:22:33:44:55",
                                       "01:02",
                                       "aa:bb:cc:dd:ee",
                                       "aa:bb:cc:dd:ee:ff:00",
                                       "aa::cc:dd:ee:ff",
                                       "aa:bb:cc:dd:ee:",
                                       "0x1:2:3:4:5:6",
                                       "001:2:3:4:5:6",
                                       "+a:b:c:d:e:f",
                                       ":::::",
                                       "aa:bb:cc:dd:ee:ff#x",
                                       "aa-bb-cc-dd-ee-ff",
                                       "1234567",
                                       "3598616851",
                                       "g0:00:00:00:00:00",
                                       "AA:bb:Cc:dD:eE:Ff",
                                       "aa:bb:cc:dd:ee:fG",
                                       "aa:bb:cc:dd:ee:f",
                                       "aa:bb:cc:dd:e:ff",
                                       "aa:bb:cc:dd:ee:ff:",
                                       "aa:bb:cc:dd:ee:ff\r",
                                       "aa:bb:cc:dd:ee:ff\x01",
                                       "aa:bb:cc:dd:ee:ff\xff",
                                       "aa:bb:cc:dd:ee:fff",
                                       "aa:bb:cc:dd:ee\xba:ff",
                                       "aa:bb:cc:\0d:ee:ff"};
// Four whole addresses come first, the lowest and the highest among them. The others are a part
// above 255, a leading zero, missing or surplus parts, and text left over after a whole address.
const std::vector<std::string> v4s = {"192.168.1.10", "10.0.0.1",  "0.0.0.0",     "255.255.255.255",
                                      "256.0.0.0",    "01.2.3.4",  "1.2.3",       "1.2.3.4.",
                                      "192.168.1",    "10.0.0.1x", "10.0.0.1/24", "1.2.3.4.5"};
// IPv6 texts as the servers write them and as anyone else might
const std::vector<std::string> v6s = {"fd00::1a2b",
                                      "fd00::5e2",
                                      "2001:db8::1",
                                      "fe80::1234:5678:9abc:def0",
                                      "1:2:3:4:5:6:7:8",
                                      "::",
                                      "::1",
                                      "1::",
                                      "::ffff:192.168.1.1",
                                      "::192.168.1.1",
                                      "::ffff:0:1.2.3.4",
                                      "64:ff9b::1.2.3.4",
                                      "FD00::ABCD",
                                      "fd00:0000::0001",
                                      "fd00:0:0:0:0:0:0:6",
                                      "1:0::2",
                                      "0::1",
                                      "fd00::0",
                                      "2001:db8:0:0:1:0:0:1",
                                      "1::2::3",
                                      "12345::",
                                      "::1.2.3",
                                      ":1",
                                      "1:",
                                      "g::",
                                      "fd00::1a2b/128",
                                      "::01.2.3.4",
                                      "2001:db8:0:0:1::1",
                                      "1:0:0:2::3",
                                      "1::2:0:0:0:3",
                                      "1:2:3:4:5:6:7::",
                                      "::ffff:1:2",
                                      "::2:3",
                                      "::0:1:2:3:4",
                                      "fd00:AbCd::1",
                                      "fd00::1x",
                                      "fd00::1:",
                                      "fd00::1.2.3.4x",
                                      "fe80::1%eth0",
                                      "fd00:1:2:3:4:5:6:7:8",
                                      "abcd:ef01:2345:6789:abcd:ef01:2345:6789",
                                      "abcd:ef01:2345:6789:abcd:ef01:2345:67890",
                                      "1:2:3:4:5:6:7:8abcd",
                                      "fd00::12345",
                                      "fd00::1234",
                                      "0000::",
                                      "fd00:0001::",
                                      "fd00::00001",
                                      "fd00::0001",
                                      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                      "::ffff:1.2.3.4a",
                                      "a:b:c:d:e:f:1.2.3.4",
                                      "1:2:3:4:5:6:7:8:",
                                      "fd00::1\r",
                                      "fd00::1\x01",
                                      "fd00::1\xe9",
                                      "fd00::abcdefgh"};
// Lengths matter here as much as bytes: "eight-by" has 8 characters and "sixteen-bytes-ok" 16, so
// code that goes eight bytes at a time has no rest to handle. Bytes from 0x80 up are negative
// where char is signed. The name of 300 and the DUID of 201 can together take a line past 511
// without other padding.
const std::vector<std::string> names = {"*",
                                        "-",
                                        "laptop",
                                        "a",
                                        "host-name.lan",
                                        "x/y",
                                        "\x01\x7f",
                                        "\xc3\xa9t\xc3\xa9",
                                        "a-name-longer-than-a-word\rwith\x1f\x0bcontrols",
                                        "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f",
                                        "eight-by",
                                        "sixteen-bytes-ok",
                                        "host\x1f\x1e\x1d\x1c!",
                                        "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7",
                                        std::string(300, 'n')};
// DUIDs of every type, some as long as another type says, some whose
// digits the field goes on past
const std::vector<std::string> duids = {"*",
                                        "-",
                                        "000100012b3c4d5e001122334455",
                                        "00010001ffffffffAABBCCDDEEFF",
                                        "00030001a0b1c2d3e4f5",
                                        "aabbccddeeff",
                                        "0123456789aB",
                                        "000100012b3c4d5e0011223344556",
                                        "00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55",
                                        "01:aa:bb:cc:dd:ee:01",
                                        "000200012b3c4d5e001122334455",
                                        "00030006a0b1c2d3e4f5",
                                        "00030001a0b1c2d3e4fG",
                                        "0003/0001a0b1c2d3e4f5",
                                        "00010001abcd",
                                        "00030001aabb",
                                        "00010001aabbccddeeff",
                                        "00030001aabbccddeeff001122334455",
                                        "000300010011223344556677",
                                        "00010001",
                                        "0001000100030001",
                                        "000100012b3c4d5e001122334455\r",
                                        "000100012b3c4d5e001122334455\x01",
                                        "000100012b3c4d5e001122334455\xff",
                                        "00030001a0b1c2d3e4f5\x7f",
                                        "aabbccddeeff\x0b",
                                        "000100012B3C4D5E001122334455",
                                        std::string(64, 'a'),
                                        std::string(200, '0') + "1"};
// Only the exact text "ipv4" makes odhcpd_line write 32 and favour IPv4 addresses. "IPV4" goes the
// other way there, as do the hexadecimal texts.
const std::vector<std::string> families = {"ipv4", "IPV4", "1a2b3c4d", "3", "ipv6"};
// The single space stands three times so that pick draws it half of the time, three of six. The
// others are drawn once in six.
const std::vector<std::string> blanks = {" ", " ", " ", "\t", "  ", " \t "};

// Each choice comes from the one generator, so a draw added or removed anywhere changes the lines
// after it. The choices use plain remainders, not the library's distributions, whose results
// differ from one standard library to another. Operands of one + may be evaluated in any order, so
// another compiler may build other lines from the same seed.
struct corpus {
  std::mt19937 rng;
  template <class T>
  const T &pick(const std::vector<T> &v) {
    // The list must not be empty, or the remainder would divide by zero. The reference points into
    // the list itself.
    return v[rng() % v.size()];
  }
  std::string sep() { return pick(blanks); }
  // Two of three draws are IPv6 texts, as rng() % 3 is zero only once in three.
  std::string addr() { return rng() % 3 ? pick(v6s) : pick(v4s); }

  std::string dnsmasq_line() {
    // One line in twenty is the line in which dnsmasq keeps the server's own DUID, which is not a
    // lease.
    if (rng() % 20 == 0)
      return "duid 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55";
    // Each field is drawn even when the line will be cut short, and an initializer list is
    // evaluated from left to right. The array has six entries, the most that n can ask for.
    std::string fields[] = {pick(ends), pick(macs), addr(), pick(names), pick(duids), "extra"};
    // Seven lines of eight get five fields, or six with "extra" at the end. The eighth gets none
    // to four, so a lease may stop after any field.
    int n = rng() % 8 ? 5 + static_cast<int>(rng() % 2) : static_cast<int>(rng() % 5);
    // One line in five starts with a blank before its first field.
    std::string line = rng() % 5 ? "" : sep();
    for (int i = 0; i < n; i++)
      line += (i ? sep() : "") + fields[i];
    return line;
  }

  std::string odhcpd_line() {
    if (rng() % 10 == 0)  // the name lines between the leases
      return pick(v6s) + " " + pick(names);
    std::string family = pick(families);
    std::string line = "#" + sep() + "br-lan" + sep() + pick(duids) + sep() + family + sep() +
                       pick(names) + sep() + pick(ends);
    // How far the line goes past its end time: 0 stops there, 1 adds a number, 2 adds 32 or 128 as
    // well, and from 3 on there are extra - 2 addresses. So 5 gives three addresses and 15 gives
    // thirteen.
    int extra = static_cast<int>(rng() % 16);
    if (extra > 0)
      line += sep() + std::to_string(rng() % 100);
    if (extra > 1)
      line += sep() + (family == "ipv4" ? "32" : "128");
    for (int i = 2; i < extra; i++) {
      // Half of the addresses of an "ipv4" line are surely from v4s. The other half come from
      // addr(), which mostly gives IPv6, so about a third of them do not fit the family of their
      // line.
      line += sep() + (family == "ipv4" && rng() % 2 ? pick(v4s) : addr());
      // Two of three addresses get a length from 0 to 128, whatever their family. As v6s has texts
      // with a length already, "fd00::1a2b/128/64" can come out.
      if (rng() % 3)
        line += "/" + std::to_string(rng() % 129);
      // A slash with nothing after it, either behind the address or behind the length just added,
      // as in "::1/" or "::1/64/".
      if (rng() % 10 == 0)
        line += "/";
    }
    return line;
  }

  // A file of lines of one format, with what real files and broken ones
  // hold besides: long lines, NULs, carriage returns, blank lines.
  std::string file(bool odhcpd, int lines) {
    std::string out;
    for (int i = 0; i < lines; i++) {
      std::string line = odhcpd ? odhcpd_line() : dnsmasq_line();
      // Five of the sixteen values change the line and eleven leave it as drawn.
      switch (rng() % 16) {
        case 0:  // pieces of 511: the lease may be the second one
          // The padding is 400 to 699 characters. From 511 on the first piece is padding alone;
          // with less, a long enough lease is cut somewhere inside. With 'x' the padding also runs
          // into the first field.
          line = std::string(400 + rng() % 300, rng() % 2 ? ' ' : 'x') + line;
          break;
        case 1:  // around the size of a piece exactly
          // The length becomes 509 to 513 before the newline, by filling up or by cutting off. At
          // 510 the newline is the last of the 511 characters; at 511 it is left to a piece of its
          // own.
          line.resize(509 + rng() % 5, rng() % 2 ? ' ' : 'h');
          break;
        case 2:  // a NUL somewhere
          // The position may also be the end of the line, hence the + 1, which also keeps the
          // remainder defined for an empty line.
          line.insert(rng() % (line.size() + 1), 1, '\0');
          break;
        case 3: line += "\r"; break;
        case 4: line = rng() % 2 ? "" : " \t "; break;
        default: break;
      }
      // The newline is added after the changes above, so resizing cannot cut it off and an added
      // "\r" comes right before it.
      out += line + "\n";
    }
    if (rng() % 2)  // the last line without its newline
      out += odhcpd ? odhcpd_line() : dnsmasq_line();
    return out;
  }
};

// Binary mode keeps NULs and carriage returns as they are, and writing a std::string writes its
// full size, not up to the first NUL. The stream is a temporary, so it is flushed and closed
// before the path is returned to someone who opens it. A file of the same name is overwritten.
std::string write_file(const std::string &name, const std::string &text) {
  std::filesystem::create_directories(LEASE_TEST_DIR);
  std::string path = std::string(LEASE_TEST_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// Brings an entry of the reader into the form the plain reader returns, so that expect_same can
// compare the two. The check on slot 0 is made here because each entry that by_reader gets passes
// through.
lease_reference::record record_of(const lease_entry *e) {
  lease_reference::record r = lease_reference::of_entry(e);
  // slot 0 of a lease without addresses is all zero: the reply shows it
  static const uint8_t zero[16] = {};
  EXPECT_TRUE(e->n_addr || !memcmp(e->addr[0].bytes, zero, 16)) << describe(r);
  return r;
}

// With af 0 the leases are read through lease_next, otherwise through lease_next_family. The
// checks are EXPECT because gtest's ASSERT returns without a value, which a function returning a
// vector cannot do.
std::vector<lease_reference::record> by_reader(const std::string &path, bool odhcpd, int af) {
  bool failed = false;
  struct lease_stream s;
  lease_stream_init(&s, &failed);
  EXPECT_TRUE(lease_file_add(&s, path.c_str(), odhcpd));
  // The same moment that by_reference hands to the plain reader, set before the first lease is
  // read.
  s.now = now;
  std::vector<lease_reference::record> out;
  while (const lease_entry *e = af ? lease_next_family(&s, af) : lease_next(&s)) {
    EXPECT_EQ(e->odhcpd, odhcpd);
    out.push_back(record_of(e));
  }
  // The end must stay the end when asked again. After a read by family this also shows that the
  // stream was read out and did not merely stop at a lease of the other family.
  EXPECT_EQ(lease_next(&s), nullptr);
  lease_close(&s);
  // Looked at after lease_close, so that a failure noted at any time since lease_stream_init
  // shows.
  EXPECT_FALSE(failed);
  return out;
}

// Opens the file anew for each call, so a read for one family starts at the beginning whatever was
// read before.
std::vector<lease_reference::record> by_reference(const std::string &path, bool odhcpd, int af) {
  FILE *fp = fopen(path.c_str(), "r");
  EXPECT_NE(fp, nullptr);
  auto out = lease_reference::read(fp, odhcpd, now, af);
  fclose(fp);
  return out;
}

// The sizes are compared first, so that the index holds for both lists. The descriptions then name
// the first lease that differs, and the comparison at the end catches a difference the
// descriptions do not show. ASSERT leaves only this function, which is why the corpus test looks
// at HasFailure itself.
void expect_same(const std::vector<lease_reference::record> &got,
                 const std::vector<lease_reference::record> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_EQ(describe(got[i]), describe(want[i])) << what << ", lease " << i;
  EXPECT_TRUE(got == want) << what;
}

// Each round writes one file of 50 to 449 lines per format and reads it three times with both
// readers: for both families, for IPv4 and for IPv6.
TEST(LeaseCorpus, ReaderReadsWhatThePlainReaderReads) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the plain reader takes hardware addresses from the C library's ether_aton, "
                  "which only glibc's reads as the plugin does";
#endif
  corpus c{std::mt19937(26)};
  size_t leases[2] = {};
  // After a failure the current round is finished and no other starts, so the next round does not
  // overwrite the files that showed it.
  for (int round = 0; round < 40 && !HasFailure(); round++) {
    for (bool odhcpd : {false, true}) {
      std::string path = write_file(odhcpd ? "corpus-odhcpd" : "corpus-dnsmasq",
                                    c.file(odhcpd, 50 + static_cast<int>(c.rng() % 400)));
      for (int af : {0, AF_INET, AF_INET6}) {
        auto want = by_reference(path, odhcpd, af);
        expect_same(by_reader(path, odhcpd, af), want,
                    std::string(odhcpd ? "odhcpd" : "dnsmasq") + " round " + std::to_string(round) +
                        " af " + std::to_string(af));
        // Only the read without a family counts, or a lease would be counted again under its own
        // family.
        if (!af)
          leases[odhcpd] += want.size();
      }
    }
  }
  // the corpus is no corpus of skipped lines
  EXPECT_GT(leases[0], 2000u);
  // Forty files of about 250 lines make some 10000 lines per format. Without these limits the test
  // would pass just as well if both readers skipped nearly everything.
  EXPECT_GT(leases[1], 2000u);
}

// The reader reads its files a block at a time and cuts the lines itself:
// lines of the lengths around fgets' pieces (511 characters), placed so
// that they cross a block's end or end exactly on it, with NULs, carriage
// returns, and a last line without its newline, each read as the plain
// reader reads them.
TEST(LeaseCorpus, LinesAcrossTheReadBlockCutAsFgetsCutsThem) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the plain reader takes hardware addresses from the C library's ether_aton, "
                  "which only glibc's reads as the plugin does";
#endif
  // Indexed by odhcpd, so dnsmasq's line comes first. They have 67 and 77 characters and end an
  // hour after now. The edges count on these sizes: over 40 for the split at 40, and at most 510
  // for the padding.
  const std::string leases[2] = {
      "1700003600 aa:bb:cc:dd:ee:ff 192.168.1.10 host 01:aa:bb:cc:dd:ee:ff",
      "# br-lan 00030001a0b1c2d3e4f5 1 phone 1700003600 1 128 fd00::1/128 fd01::2/64",
  };
  // the line placed at the block's end, from a lease
  struct edge {
    const char *what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    std::string (*line)(const std::string &lease);
  };
  static const edge edges[] = {
      {"the lease", [](const std::string &l) { return l + "\n"; }},
      {"511 with its newline",
       [](const std::string &l) { return std::string(510 - l.size(), ' ') + l + "\n"; }},
      {"512 with its newline",
       [](const std::string &l) { return std::string(511 - l.size(), ' ') + l + "\n"; }},
      {"513 with its newline",
       [](const std::string &l) { return std::string(512 - l.size(), ' ') + l + "\n"; }},
      {"a lease then blanks to 512",
       [](const std::string &l) { return l + std::string(511 - l.size(), ' ') + "\n"; }},
      {"1023", [](const std::string &l) { return std::string(1022 - l.size(), ' ') + l + "\n"; }},
      {"1024", [](const std::string &l) { return std::string(1023 - l.size(), ' ') + l + "\n"; }},
      {"1025", [](const std::string &l) { return std::string(1024 - l.size(), ' ') + l + "\n"; }},
      {"a piece cut in the lease",
       [](const std::string &l) { return std::string(511 - 20, ' ') + l + "\n"; }},
      {"a NUL", [](const std::string &l) { return l.substr(0, 40) + '\0' + l.substr(40) + "\n"; }},
      {"a NUL at a piece's end",
       [](const std::string &l) { return l + std::string(510 - l.size(), ' ') + '\0' + l + "\n"; }},
      {"a carriage return", [](const std::string &l) { return l + "\r\n"; }},
      {"an empty line", [](const std::string &) { return std::string("\n"); }},
  };
  for (bool odhcpd : {false, true}) {
    const std::string &lease = leases[odhcpd];
    for (const edge &e : edges) {
      std::string line = e.line(lease);
      // Two block ends, so that the change from the first block to the second and the one after it
      // are both met. Of the distances below, 0 starts the edge line on the new block, line.size()
      // makes its newline the last byte of the old one, and one less makes that newline the first
      // byte of the new one.
      for (size_t block_end : {lease_block_size, 2 * lease_block_size}) {
        // the edge line starts this far before the block's end
        for (size_t before : {size_t{0}, size_t{1}, size_t{8}, size_t{100}, size_t{510},
                              size_t{511}, size_t{512}, line.size() - 1, line.size()}) {
          if (before > block_end)
            continue;
          std::string text;
          // Whole leases fill the space as far as they fit. If the edge line is to start at 1000,
          // fourteen lines of 68 bytes make 952, the resize below brings that to 999 with blanks,
          // and the newline makes 1000.
          while (text.size() + lease.size() + 1 <= block_end - before)
            text += lease + "\n";
          // pad the last filler line so that the edge line starts where it should
          text.resize(block_end - before - 1, ' ');
          text += "\n";
          // The plain lease behind the edge line shows whether the reader finds its place again
          // after it. The edge line then comes a second time as the last line of the file.
          text += line + lease + "\n" + line;
          // The second text lacks only its last character, which is the newline each edge ends
          // with. The message below tells the two apart by their size.
          for (const std::string &file : {text, text.substr(0, text.size() - 1)}) {
            std::string path = write_file(odhcpd ? "edge-odhcpd" : "edge-dnsmasq", file);
            expect_same(by_reader(path, odhcpd, 0), by_reference(path, odhcpd, 0),
                        std::string(odhcpd ? "odhcpd: " : "dnsmasq: ") + e.what + ", " +
                            std::to_string(before) + " before the end of block " +
                            std::to_string(block_end / lease_block_size) +
                            (file.size() < text.size() ? ", no newline at the end" : ""));
          }
        }
      }
    }
  }
}

// The answer copies an address text of the line where it is what the
// answer would write: every entry of the corpus answers the same as with
// each address written afresh from its bytes.
TEST(LeaseCorpus, AnswerTheSameAsWithAddressesWrittenAfresh) {
  corpus c{std::mt19937(35)};
  // The numbers of address slots with a text to copy and without one.
  size_t copied = 0, written = 0;
  for (int round = 0; round < 20 && !HasFailure(); round++) {
    for (bool odhcpd : {false, true}) {
      std::string path = write_file(odhcpd ? "corpus-odhcpd" : "corpus-dnsmasq",
                                    c.file(odhcpd, 50 + static_cast<int>(c.rng() % 400)));
      bool failed = false;
      struct lease_stream s;
      lease_stream_init(&s, &failed);
      ASSERT_TRUE(lease_file_add(&s, path.c_str(), odhcpd));
      s.now = now;
      while (const lease_entry *e = lease_next(&s)) {
        // A copy, so that clearing its texts leaves the entry of the stream as it is and the two
        // answers can differ through addr_text alone.
        struct lease_entry afresh = *e;
        for (uint32_t i = 0; i < lease_max_addrs; i++) {
          // Only slots in use are counted, while the texts of the unused ones are cleared too. A
          // lease without addresses counts slot 0, because the answer shows it.
          if (i < (e->n_addr ? e->n_addr : 1))
            (afresh.addr_text[i] ? copied : written)++;
          afresh.addr_text[i] = nullptr;
        }
        // The buffers must be zero before blob_buf_init, which keeps a grow function it finds set
        // and would otherwise take whatever was in memory for one.
        struct blob_buf a = {}, b = {};
        blob_buf_init(&a, 0);
        blob_buf_init(&b, 0);
        lease_reply_dhcp_entry(&a, e);
        lease_reply_dhcp_entry(&b, &afresh);
        // The DUID answer is asked for only with an IPv6 lease that has a DUID. Both buffers get
        // the same calls in the same order, so their bytes can be compared directly.
        if (e->af == AF_INET6 && e->duid) {
          lease_reply_duid_entry(&a, e);
          lease_reply_duid_entry(&b, &afresh);
        }
        // The head is read only now, since adding to a blob_buf can move its memory. The strings
        // take the whole padded length, zero bytes included.
        std::string got(reinterpret_cast<char *>(a.head), blob_pad_len(a.head));
        std::string want(reinterpret_cast<char *>(b.head), blob_pad_len(b.head));
        // EXPECT and not ASSERT, which would leave the test before the two buffers are freed and
        // the stream is closed.
        EXPECT_EQ(got, want) << describe(lease_reference::of_entry(e));
        blob_buf_free(&a);
        blob_buf_free(&b);
      }
      lease_close(&s);
    }
  }
  // Both ways must have been taken often. If no entry had a text, the two answers would be the
  // same without showing anything about copying.
  EXPECT_GT(copied, 1000u);
  EXPECT_GT(written, 1000u);
}

}  // namespace

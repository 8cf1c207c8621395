// The lease line parser over fixture files, and parse_duid.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/rpc.h"
#include "lease_test_util.h"

using namespace std::string_literals;
using lease_test::drain;
using lease_test::render;

namespace {

constexpr int64_t fixed_now = 1700000000;

std::string t(long long offset) {
  return std::to_string(fixed_now + offset);
}

std::string write_fixture(const std::string &name, const std::string &text) {
  std::filesystem::create_directories(LEASE_TEST_DIR);
  std::string path = std::string(LEASE_TEST_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// A stream of the given files, as lease_open would leave it at now.
void stream_of(const std::vector<std::pair<std::string, bool>> &files, int64_t now = fixed_now) {
  lease_close(&lease_test::stream);
  for (const auto &[text, odhcpd] : files) {
    std::string path = write_fixture("f" + std::to_string(lease_test::stream.count), text);
    ASSERT_TRUE(lease_file_add(&lease_test::stream, path.c_str(), odhcpd));
  }
  lease_test::stream.now = now;
}

struct LineCase {
  const char *what;
  std::string line;
  const char *record;  // nullptr: the line is skipped
};

const LineCase dnsmasq_cases[] = {
    {"IPv4 without end, name or client id", "0 aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"IPv4 with name and client id",
     t(3600) + " 00:11:22:33:44:55 192.168.1.20 laptop 01:00:11:22:33:44:55",
     "v4 exp=3600 mac=00:11:22:33:44:55 host=laptop duid=01:00:11:22:33:44:55 [192.168.1.20]"},
    {"IPv4 whose hardware address does not parse", "0 01:02 192.168.1.10 * *", nullptr},
    {"IPv6 with IAID; MAC from a DUID-LL", t(60) + " 1234567 fd00::10 phone 00030001a0b1c2d3e4f5",
     "v6 exp=60 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 [fd00::10]"},
    {"IPv6 with IAID and no DUID", t(60) + " 1234567 fd00::10 phone *",
     "v6 exp=60 mac=(none) host=phone duid=(none) [fd00::10]"},
    {"IPv6 as dnsmasq writes it: DUID with colons gives no MAC",
     t(7200) + " 3598616851 fd00::5e2 tablet 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55",
     "v6 exp=7200 mac=(none) host=tablet duid=00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55 "
     "[fd00::5e2]"},
    {"IPv6 whose second field is a MAC: that MAC wins over the DUID's",
     t(1) + " 02:00:00:00:00:01 2001:db8::1 * 00030001a0b1c2d3e4f5",
     "v6 exp=1 mac=02:00:00:00:00:01 host=(none) duid=00030001a0b1c2d3e4f5 [2001:db8::1]"},
    {"the server's own DUID line", "duid 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55", nullptr},
    {"four fields", t(10) + " aa:bb:cc:dd:ee:ff 192.168.1.10 host", nullptr},
    {"third field no address", t(10) + " aa:bb:cc:dd:ee:ff 192.168.1 host *", nullptr},
    {"third field a name", t(10) + " aa:bb:cc:dd:ee:ff router.lan host *", nullptr},
    {"ended lease", t(-5) + " aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=0 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time exactly now", t(0) + " aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=0 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"negative end time", "-7 aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time not a number reads as 0", "soon aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time past 2^31 saturates, no wrap to 'no end'",
     "4102444800 aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=2147483647 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time past 2^64", "99999999999999999999999 aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=2147483647 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time before -2^31", "-99999999999 aa:bb:cc:dd:ee:ff 192.168.1.10 * *",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"},
    {"end time with white space and a sign inside the field",
     "\v\r+" + t(7) + " aa:bb:cc:dd:ee:ff 10.0.0.1 * *",
     "v4 exp=7 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [10.0.0.1]"},
    {"end time at the top of long long", "9223372036854775807 aa:bb:cc:dd:ee:ff 10.0.0.1 * *",
     "v4 exp=2147483647 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [10.0.0.1]"},
    {"end time one past the top of long long", "9223372036854775808 aa:bb:cc:dd:ee:ff 10.0.0.1 * *",
     "v4 exp=2147483647 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [10.0.0.1]"},
    {"end time at the bottom of long long", "-9223372036854775808 aa:bb:cc:dd:ee:ff 10.0.0.1 * *",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [10.0.0.1]"},
    {"end time digits then letters", t(3) + "xyz aa:bb:cc:dd:ee:ff 10.0.0.1 * *",
     "v4 exp=3 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [10.0.0.1]"},
    {"hardware address of single digits", "0 a:b:c:d:e:f 10.0.0.1 * *",
     "v4 exp=-1 mac=0A:0B:0C:0D:0E:0F host=(none) duid=(none) [10.0.0.1]"},
    {"slashes and control characters inside long fields stay in them",
     "0 aa:bb:cc:dd:ee:ff 10.0.0.1 a-long/host\x01name\x7f\x1f-x 0003/0001\va0b1c2d3e4f5",
     "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=a-long/host\x01name\x7f\x1f-x "
     "duid=0003/0001\va0b1c2d3e4f5 [10.0.0.1]"},
    {"upper-case MAC, tabs, extra fields",
     "\t" + t(2) + "\tAA:BB:CC:DD:EE:0F  10.0.0.1\tpc\t*\textra more",
     "v4 exp=2 mac=AA:BB:CC:DD:EE:0F host=pc duid=(none) [10.0.0.1]"},
    {"empty line", "", nullptr},
    {"blanks only", " \t  ", nullptr},
    {"NUL byte before the name ends the line early",
     t(10) + " aa:bb:cc:dd:ee:ff 192.168.1.10\0 host *"s, nullptr},
    {"NUL byte after the last field", t(10) + " aa:bb:cc:dd:ee:ff 192.168.1.10 host *\0trailing"s,
     "v4 exp=10 mac=AA:BB:CC:DD:EE:FF host=host duid=(none) [192.168.1.10]"},
    {"binary garbage", "\xff\xfe\x01\x80 \x7f\x1b[2J \xc0\xc1 * *"s, nullptr},
    {"garbage around an address", "\x01\x02 \xff 10.1.1.1 \x80 \x81"s, nullptr},
};

const LineCase odhcpd_cases[] = {
    {"IPv6 lease with two addresses and prefix lengths",
     "# br-lan 000100012b3c4d5e001122334455 1a2b3c4d laptop " + t(3600) +
         " 3 128 fd00::1a2b/128 fd00:1::1a2b/64",
     "v6 exp=3600 mac=00:11:22:33:44:55 host=laptop duid=000100012b3c4d5e001122334455 "
     "[fd00::1a2b,fd00:1::1a2b]"},
    {"IPv4 lease", "# br-lan 001122334455 ipv4 printer " + t(600) + " 2 32 192.168.1.20/32",
     "v4 exp=600 mac=00:11:22:33:44:55 host=printer duid=001122334455 [192.168.1.20]"},
    {"end time 0 is an ended lease", "# br-lan 00030001a0b1c2d3e4f5 1 phone 0 1 128 fd00::2/128",
     "v6 exp=0 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 [fd00::2]"},
    {"end time -1 has no end", "# br-lan 00030001a0b1c2d3e4f5 1 phone -1 1 128 fd00::2/128",
     "v6 exp=-1 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 [fd00::2]"},
    {"end time one second ahead",
     "# br-lan 00030001a0b1c2d3e4f5 1 phone " + t(1) + " 1 128 fd00::2/128",
     "v6 exp=1 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 [fd00::2]"},
    {"end time past 2^31", "# br-lan 00030001a0b1c2d3e4f5 1 phone 4102444800 1 128",
     "v6 exp=2147483647 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 []"},
    {"exactly six fields", "# br-lan 00030001a0b1c2d3e4f5 1 phone " + t(9),
     "v6 exp=9 mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 []"},
    {"five fields", "# br-lan 00030001a0b1c2d3e4f5 1 phone", nullptr},
    {"host line of the hosts file", "fd00::1a2b laptop", nullptr},
    {"IPv4 host line of the hosts file", "192.168.1.20 printer", nullptr},
    {"twelve addresses keep the first ten",
     "# br-lan 0a0b0c0d0e0f 1 many " + t(5) +
         " 1 128 fd00::1/128 fd00::2/128 fd00::3/128 fd00::4/128 fd00::5/128 fd00::6/128"
         " fd00::7/128 fd00::8/128 fd00::9/128 fd00::a/128 fd00::b/128 fd00::c/128",
     "v6 exp=5 mac=0A:0B:0C:0D:0E:0F host=many duid=0a0b0c0d0e0f "
     "[fd00::1,fd00::2,fd00::3,fd00::4,fd00::5,fd00::6,fd00::7,fd00::8,fd00::9,fd00::a]"},
    {"upper-case IPV4 is read as IPv6: its addresses do not parse",
     "# br-lan 001122334455 IPV4 printer " + t(600) + " 2 32 192.168.1.20/32",
     "v6 exp=600 mac=00:11:22:33:44:55 host=printer duid=001122334455 []"},
    {"'-' for name and DUID", "# br-lan - 1 - " + t(5) + " 1 128 fd00::3/128",
     "v6 exp=5 mac=(none) host=(none) duid=(none) [fd00::3]"},
    {"an IPv6 address in an IPv4 lease is passed over",
     "# br-lan 001122334455 ipv4 p " + t(5) + " 2 32 fd00::1/128 10.0.0.9/32",
     "v4 exp=5 mac=00:11:22:33:44:55 host=p duid=001122334455 [10.0.0.9]"},
    {"control characters and a slash in the address part",
     "# br-lan - 1 h " + t(5) +
         " 1 128 fd00::3/\x01/fd00::4\x01/fd00::5//fd00:0000:0000:0000:0000:0000:0000:0006",
     "v6 exp=5 mac=(none) host=h duid=(none) [fd00::3,fd00::5,fd00::6]"},
    {"empty line", "", nullptr},
    {"comment line of blanks", "#   ", nullptr},
    {"NUL byte inside the addresses", "# br-lan - 1 h " + t(5) + " 1 128 fd00::3/128\0fd00::4/128"s,
     "v6 exp=5 mac=(none) host=h duid=(none) [fd00::3]"},
    {"binary garbage", "\x80\x81 \xfe\xff \x01\x02 \x03 \x04 \x05"s,
     "v6 exp=0 mac=(none) host=\x04 duid=\x01\x02 []"},
};

// Each line alone, then the same line followed by a good one: a bad line
// never takes the next line with it.
void check_lines(const LineCase *cases, size_t n, bool odhcpd, const std::string &good,
                 const char *good_record) {
  for (size_t i = 0; i < n; i++) {
    const auto &c = cases[i];
    stream_of({{c.line + "\n", odhcpd}});
    std::vector<std::string> want;
    if (c.record)
      want.push_back(c.record);
    EXPECT_EQ(drain(), want) << c.what;

    stream_of({{c.line + "\n" + good + "\n", odhcpd}});
    want.push_back(good_record);
    EXPECT_EQ(drain(), want) << c.what << " (then a good line)";

    // a reader of one family gets exactly the records of that family
    for (int af : {AF_INET, AF_INET6}) {
      std::vector<std::string> of_af;
      for (const auto &r : want)
        if (r.rfind(af == AF_INET ? "v4 " : "v6 ", 0) == 0)
          of_af.push_back(r);
      stream_of({{c.line + "\n" + good + "\n", odhcpd}});
      EXPECT_EQ(drain(af), of_af) << c.what << (af == AF_INET ? " (IPv4 only)" : " (IPv6 only)");
    }
  }
  lease_close(&lease_test::stream);
}

TEST(LeaseParse, DnsmasqLines) {
  check_lines(dnsmasq_cases, std::size(dnsmasq_cases), false, "0 02:00:00:00:00:09 10.9.9.9 nine *",
              "v4 exp=-1 mac=02:00:00:00:00:09 host=nine duid=(none) [10.9.9.9]");
}

TEST(LeaseParse, OdhcpdLines) {
  check_lines(odhcpd_cases, std::size(odhcpd_cases), true,
              "# lan 0a0b0c0d0e0f 1 nine -1 1 128 fd09::9/128",
              "v6 exp=-1 mac=0A:0B:0C:0D:0E:0F host=nine duid=0a0b0c0d0e0f [fd09::9]");
}

// The clock past January 2038 (beyond 2^31 seconds): every end time at
// the same distance from now gives the same answer as before 2038.
TEST(LeaseParse, ClockPast2038) {
  struct {
    const char *what;
    long long offset;  // end time minus now
    const char *exp;
  } const ahead[] = {
      {"an hour ahead", 3600, "3600"},
      {"a second ahead", 1, "1"},
      {"exactly now", 0, "0"},
      {"ended a while ago", -86400, "0"},
      {"2^31 - 1 ahead", INT32_MAX, "2147483647"},
      {"2^31 - 2 ahead", INT32_MAX - 1, "2147483646"},
      {"2^31 ahead saturates", 1ll << 31, "2147483647"},
      {"2^32 + 60 ahead saturates, no wrap", (1ll << 32) + 60, "2147483647"},
  };
  // just before and after 2^31, the years 2040 and 2106 (past 2^32)
  for (int64_t now :
       {int64_t{INT32_MAX} - 10, int64_t{1} << 31, int64_t{2208988800}, int64_t{4300000000}}) {
    SCOPED_TRACE(now);
    for (const auto &c : ahead) {
      std::string end = std::to_string(now + c.offset);
      stream_of({{end + " aa:bb:cc:dd:ee:ff 192.168.1.10 * *\n", false},
                 {"# br-lan 00030001a0b1c2d3e4f5 1 phone " + end + " 1 128 fd00::2/128\n", true}},
                now);
      EXPECT_EQ(
          drain(),
          std::vector<std::string>(
              {"v4 exp="s + c.exp + " mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]",
               "v6 exp="s + c.exp +
                   " mac=A0:B1:C2:D3:E4:F5 host=phone duid=00030001a0b1c2d3e4f5 [fd00::2]"}))
          << c.what;
    }
    // The markers of "no end" keep their meaning.
    stream_of(
        {{"0 aa:bb:cc:dd:ee:ff 192.168.1.10 * *\n-7 aa:bb:cc:dd:ee:ff 192.168.1.11 * *\n", false},
         {"# br-lan - 1 h 0 1 128 fd00::2/128\n# br-lan - 1 h -1 1 128 fd00::3/128\n", true}},
        now);
    EXPECT_EQ(drain(),
              std::vector<std::string>(
                  {"v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]",
                   "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.11]",
                   "v6 exp=0 mac=(none) host=h duid=(none) [fd00::2]",
                   "v6 exp=-1 mac=(none) host=h duid=(none) [fd00::3]"}));
  }
  lease_close(&lease_test::stream);
}

// A line longer than the buffer is read in 511-character pieces, each
// parsed on its own; the lines after it are unharmed.
TEST(LeaseParse, LongLinesArriveInPieces) {
  std::string lease = "0 aa:bb:cc:dd:ee:ff 192.168.1.10 * *";
  std::string junk(600, 'x');
  std::string padded = std::string(511, ' ') + lease;  // the lease is the second piece
  stream_of({{junk + "\n" + padded + "\n" + lease + "\n", false}});
  const char *rec = "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]";
  EXPECT_EQ(drain(), std::vector<std::string>({rec, rec}));

  // a 600-character odhcpd line of twelve addresses and trailing blanks:
  // the first piece is the lease, the rest a blank piece
  std::string line = "# lan - 1 big 0 1 128";
  std::string want = "v6 exp=0 mac=(none) host=big duid=(none) [";
  for (int i = 1; i <= 12; i++) {
    line += " fd00::" + std::to_string(i) + "/128";
    if (i <= 10)
      want += (i > 1 ? ",fd00::" : "fd00::") + std::to_string(i);
  }
  line.resize(600, ' ');
  stream_of({{line + "\n# lan - 1 next -1 1 128 fd01::1/128\n", true}});
  EXPECT_EQ(drain(), std::vector<std::string>(
                         {want + "]", "v6 exp=-1 mac=(none) host=next duid=(none) [fd01::1]"}));
  lease_close(&lease_test::stream);
}

// A piece cut at 511 characters inside a field ends that field there;
// the next piece still starts with the byte that stood there, here the
// first digit of a lease's end.
TEST(LeaseParse, PieceCutInsideAFieldLeavesTheNextPieceWhole) {
  std::string head = "0 aa:bb:cc:dd:ee:ff 192.168.1.10 h ";
  std::string duid(511 - head.size(), 'd');
  std::string next = t(60) + " aa:bb:cc:dd:ee:01 192.168.1.11 h2 *";
  stream_of({{head + duid + next + "\n", false}});
  EXPECT_EQ(drain(), std::vector<std::string>(
                         {"v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=h duid=" + duid + " [192.168.1.10]",
                          "v4 exp=60 mac=AA:BB:CC:DD:EE:01 host=h2 duid=(none) [192.168.1.11]"}));
  lease_close(&lease_test::stream);
}

// A rejected line leaves nothing in the record: here the refused IPv4
// line (no MAC) parsed its address into slot 0 before it was refused, and
// the address-less lease read next in the same call must not show it.
TEST(LeaseParse, RejectedLinesLeaveNothingBehind) {
  static const uint8_t zero[16] = {};
  stream_of({{"0 01:02 192.168.7.7 * *\n", false}, {"# lan - 1 bare " + t(5) + "\n", true}});
  const lease_entry *e = lease_next(&lease_test::stream);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(render(e), "v6 exp=5 mac=(none) host=bare duid=(none) []");
  for (const auto &slot : e->addr)
    EXPECT_EQ(memcmp(slot.bytes, zero, 16), 0);
  EXPECT_EQ(lease_next(&lease_test::stream), nullptr);
  lease_close(&lease_test::stream);
}

TEST(LeaseParse, StreamEndsForGood) {
  stream_of({{"0 aa:bb:cc:dd:ee:ff 192.168.1.10 * *\n", false},
             {"", true},
             {"# lan - 1 h -1 1 128 fd00::1/128", true}});
  EXPECT_EQ(drain().size(), 2u);
  EXPECT_EQ(lease_test::stream.current, lease_test::stream.count);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(lease_next(&lease_test::stream), nullptr);
  lease_close(&lease_test::stream);
  EXPECT_EQ(lease_next(&lease_test::stream), nullptr);
}

// The lines of text as fgets cuts them from a file: up to and with each
// newline, or 511 characters at a time.
std::vector<std::string> fgets_pieces(const std::string &path) {
  std::vector<std::string> out;
  FILE *fp = fopen(path.c_str(), "r");
  char line[512];
  long at = 0;
  while (fgets(line, sizeof(line), fp)) {
    long next = ftell(fp);  // the piece may hold NULs: take its bytes
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    std::string piece(static_cast<size_t>(next - at), '\0');
    in.read(piece.data(), next - at);
    out.push_back(piece);
    at = next;
  }
  fclose(fp);
  return out;
}

// The records of a file of one line (or piece) each, one after the other:
// what a reader that takes the file line by line must give for the whole.
std::vector<std::string> records_piece_by_piece(const std::vector<std::string> &pieces,
                                                bool odhcpd) {
  std::vector<std::string> out;
  for (const auto &piece : pieces) {
    stream_of({{piece, odhcpd}});
    for (auto &r : drain())
      out.push_back(r);
  }
  return out;
}

// Files of several read chunks: lines of every length around the 511
// characters of a piece, NULs, lines without an end at the end of the
// file, all cut exactly as fgets cuts them, wherever a chunk ends.
TEST(LeaseParse, LargeFilesReadAsFgetsCutsThem) {
  const std::string leases[2] = {
      "0 aa:bb:cc:dd:ee:ff 192.168.1.10 host-%d *",
      "# br-lan 00030001a0b1c2d3e4f5 1 phone-%d -1 1 128 fd00::%x/128 fd01::1/64",
  };
  for (bool odhcpd : {false, true}) {
    SCOPED_TRACE(odhcpd ? "odhcpd" : "dnsmasq");
    std::string text;
    unsigned seed = 1;
    for (int i = 0; text.size() < 100000; i++) {
      seed = seed * 1103515245 + 12345;
      char lease[200];
      snprintf(lease, sizeof(lease), leases[odhcpd].c_str(), i, i);
      switch (seed >> 16 & 7) {
        case 0:  // a long line: pieces of 511, one of them padded to a lease
          text += std::string(400 + (seed >> 20) % 300, ' ') + lease + "\n";
          break;
        case 1:  // around the piece size exactly
          text += std::string(509 + (seed >> 20) % 4, 'x') + "\n";
          break;
        case 2: text += std::string(lease) + '\0' + "tail\n"; break;
        case 3: text += "\n"; break;
        default: text += std::string(lease) + "\n";
      }
    }
    for (const std::string &file : {text, text + leases[odhcpd].substr(0, 20)}) {
      std::string path = write_fixture("large", file);
      std::vector<std::string> want = records_piece_by_piece(fgets_pieces(path), odhcpd);
      ASSERT_GT(want.size(), 300u);
      stream_of({{file, odhcpd}});
      EXPECT_EQ(drain(), want);
    }
  }
  lease_close(&lease_test::stream);
}

// A read that fails ends the file: the lines read before it are leases,
// the line it cut short is lost, as with fgets.
TEST(LeaseParse, ReadErrorEndsTheFile) {
  struct source {
    std::string text;
    size_t at, fail_at;
  };
  auto open_failing = [](source *src) {
    cookie_io_functions_t io = {};
    io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
      auto *s = static_cast<source *>(cookie);
      if (s->at >= s->fail_at) {
        errno = EIO;
        return -1;
      }
      size_t n = std::min({size, s->fail_at - s->at, size_t{100}});  // short reads too
      memcpy(buf, s->text.data() + s->at, n);
      s->at += n;
      return static_cast<ssize_t>(n);
    };
    return fopencookie(src, "r", io);
  };
  // lines of 64 bytes whose last fields are extra: a line cut short in
  // them would still be a lease
  std::string text;
  for (int i = 0; i < 3000; i++) {
    char line[80];
    snprintf(line, sizeof(line), "0 aa:bb:cc:dd:ee:ff 10.%d.%d.1%02d h%04d * %s\n", i / 1000,
             i / 100 % 10, i % 100, i, "extra-extra-extra-extra-");
    ASSERT_EQ(strlen(line), 64u);
    text += line;
  }
  for (size_t fail_at : {size_t{0}, size_t{60}, size_t{64}, size_t{64 * 700 + 50},
                         size_t{32768 + 60}, size_t{40000}}) {
    SCOPED_TRACE(fail_at);
    // fgets on the same source gives the lines the reader must give
    source by_fgets = {text, 0, fail_at};
    FILE *fp = open_failing(&by_fgets);
    std::vector<std::string> pieces;
    char line[512];
    while (fgets(line, sizeof(line), fp))
      pieces.push_back(line);
    fclose(fp);
    std::vector<std::string> want = records_piece_by_piece(pieces, false);

    source by_reader = {text, 0, fail_at};
    lease_close(&lease_test::stream);
    ASSERT_TRUE(lease_file_add_stream(&lease_test::stream, open_failing(&by_reader), false));
    lease_test::stream.now = fixed_now;
    EXPECT_EQ(drain(), want);
    EXPECT_EQ(lease_next(&lease_test::stream), nullptr);
  }
  lease_close(&lease_test::stream);
}

// A file that grows past its limit while it is read (here one that never
// ends) fails: the bytes read count, and the line that would pass the
// limit is no lease.
TEST(LeaseParse, FileGrowingPastItsLimitFails) {
  static const std::string line = [] {
    std::string l = "0 aa:bb:cc:dd:ee:ff 10.0.0.1 h *";
    l.resize(63, ' ');
    return l + "\n";
  }();
  cookie_io_functions_t io = {};
  io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
    auto *at = static_cast<size_t *>(cookie);
    for (size_t i = 0; i < size; i++, ++*at)
      buf[i] = line[*at % line.size()];
    return static_cast<ssize_t>(size);
  };
  size_t at = 0;
  lease_close(&lease_test::stream);
  lease_test::stream_failed = false;
  ASSERT_TRUE(lease_file_add_stream(&lease_test::stream, fopencookie(&at, "r", io), false));
  size_t leases = 0;
  while (lease_next(&lease_test::stream))
    leases++;
  EXPECT_EQ(leases, file_max_lease / line.size());
  EXPECT_TRUE(lease_test::stream_failed);
  EXPECT_EQ(lease_next(&lease_test::stream), nullptr);
  // nothing much past the limit was read
  EXPECT_LT(at, file_max_lease + 2 * lease_block_size);
  lease_close(&lease_test::stream);
  lease_test::stream_failed = false;
}

struct DuidCase {
  const char *text;
  const char *mac;  // nullptr: none
};

const DuidCase duids[] = {
    {"000100012b3c4d5e001122334455", "00:11:22:33:44:55"},
    {"00010001ffffffffAABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
    {"0001000100000000a0B1c2D3e4F5", "A0:B1:C2:D3:E4:F5"},
    {"00030001a0b1c2d3e4f5", "A0:B1:C2:D3:E4:F5"},
    {"aabbccddeeff", "AA:BB:CC:DD:EE:FF"},
    {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
    {"0123456789aB", "01:23:45:67:89:AB"},
    {"000100012b3c4d5e0011223344556", nullptr},  // 29 digits
    {"000100012b3c4d5e00112233445", nullptr},    // 27
    {"00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55", nullptr},
    {"aa:bb:cc:dd:ee:ff", nullptr},
    {"000200012b3c4d5e001122334455", nullptr},  // 28, DUID-EN prefix
    {"000100062b3c4d5e001122334455", nullptr},  // 28, not Ethernet
    {"00030006a0b1c2d3e4f5", nullptr},          // 20, not Ethernet
    {"00010001a0b1c2d3e4f5", nullptr},          // 20, LLT prefix
    {"000100012b3c4d5e00112233445g", nullptr},
    {"aabbccddeef", nullptr},
    {"aabbccddeeff0", nullptr},
    {"aabbccddee f", nullptr},
    {"", nullptr},
    {"-", nullptr},
    {"*", nullptr},
    // every digit counts, the time field's too, and the characters
    // beside the ranges of digits and letters are none
    {"00030001A0b1C2d3E4f5", "A0:B1:C2:D3:E4:F5"},
    {"0001000100000000a0b1c2d3e4f:", nullptr},
    {"00010001000000/0a0b1c2d3e4f5", nullptr},
    {"00010001z0000000a0b1c2d3e4f5", nullptr},
    {"00030001a0b1c2d3e4f@", nullptr},
    {"00030001a0b1c2d3e4fG", nullptr},
    {"00030001`0b1c2d3e4f5", nullptr},
    {"00030001a0b1c2d3e4f\x80", nullptr},
    {"00010001000000\xe1"
     "0a0b1c2d3e4f5",
     nullptr},
};

TEST(LeaseParse, ParseDuid) {
  for (const auto &c : duids) {
    uint8_t mac[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    bool found = parse_duid(c.text, mac);
    ASSERT_EQ(found, c.mac != nullptr) << c.text;
    // Without an address the caller's bytes stay as they were.
    EXPECT_EQ(lease_test::mac_text(mac), c.mac ? c.mac : "EE:EE:EE:EE:EE:EE") << c.text;
  }
  uint8_t mac[6];
  EXPECT_FALSE(parse_duid(nullptr, mac));
}

// Where a DUID is as long as its type says, the parser finds its field's
// end itself: inside a line, the same text and hardware address as
// parse_duid gives for the field cut out, whatever follows the digits
// (a separator, the line's end, or more of the field), in both formats.
TEST(LeaseParse, DuidFieldsReadInPlace) {
  const char *const afters[] = {"", " ", "\t", "\r", "\x01", "\x80", "0", "g", ":"};
  for (const auto &c : duids) {
    for (const char *after : afters) {
      std::string text = std::string(c.text) + after;
      std::string field = text.substr(0, text.find_first_of(" \t"));
      if (field.empty())
        continue;
      for (bool odhcpd : {false, true}) {
        std::string line = odhcpd ? "# br-lan " + text + " 1 host " + t(60) + " 1 128 fd00::1/128"
                                  : t(60) + " 1234 fd00::1 host " + text;
        uint8_t want[6] = {};  // zero: none
        parse_duid(field.c_str(), want);
        struct lease_entry e = {};
        std::string cut = line;  // parsed in place
        ASSERT_TRUE(lease_parse_line(cut.data(), odhcpd, 0, fixed_now, &e)) << line;
        bool none = field == (odhcpd ? "-" : "*");
        EXPECT_EQ(e.duid ? std::string(e.duid, e.duid_len) : "(none)", none ? "(none)" : field)
            << line;
        EXPECT_EQ(lease_test::mac_text(e.mac), lease_test::mac_text(want)) << line;
      }
    }
  }
}

}  // namespace

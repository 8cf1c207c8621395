// Attribute reading and the two number readings of attribute texts.
#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "netdev/netdev.h"
#include "tests/plugin/netdev/scratch.h"

namespace {

using netdev_test::Scratch;

// read_sysfs_attr into a room of the test's, the outcome dropped.
template <class... Args>
std::string read_attr(int dirfd, const char *format, Args... args) {
  char text[sysfs_attr_room];
  bool failed = false;
  return read_sysfs_attr(text, &failed, dirfd, format, args...);
}

// Writes attribute files into a Scratch directory, reads them back through read_sysfs_attr and
// sysfs_dev_read, and separately feeds texts to the two number parsers. The readers get the
// scratch descriptor as their base, so the real /sys plays no part. The halves meet at the empty
// text: the readers give it for an attribute that cannot be read, and both parsers turn it into 0.
struct text_case {
  const char *what;
  std::string content;
  std::string expected;
};

TEST(ReadSysfsAttr, TextsAreCutAndStrippedAtTheEnd) {
  const text_case cases[] = {
      {"newline", "up\n", "up"},
      {"every white space at the end", "1500 \t\r\n\v\f", "1500"},
      {"leading and inner space kept", "  a b\n", "  a b"},
      {"only white space", "\n \n", ""},
      {"empty file", "", ""},
      {"no newline", "unknown", "unknown"},
      {"127 bytes", std::string(127, 'x'), std::string(127, 'x')},
      {"cut at 127 bytes", std::string(126, 'y') + "z-rest-of-file", std::string(126, 'y') + "z"},
      {"newline past the cut", std::string(127, 'q') + "\n", std::string(127, 'q')},
      {"space just before the cut", std::string(120, 'p') + "       tail", std::string(120, 'p')},
  };
  Scratch s;
  for (const auto &c : cases) {
    s.file("attr", c.content);
    EXPECT_EQ(read_attr(s.fd(), "attr"), c.expected) << c.what;
  }
}

TEST(ReadSysfsAttr, UnreadableGivesEmptyText) {
  Scratch s;
  s.dir("statistics");
  s.file("value", "42\n");
  EXPECT_EQ(read_attr(s.fd(), "value"), "42");
  // Each failure must also clear what an earlier call left in the buffer.
  EXPECT_EQ(read_attr(s.fd(), "missing"), "");
  EXPECT_EQ(read_attr(s.fd(), "value"), "42");
  EXPECT_EQ(read_attr(s.fd(), "statistics"), "") << "a directory";
  EXPECT_EQ(read_attr(-1, "value"), "") << "no directory descriptor";
  EXPECT_EQ(read_attr(s.fd(), "value/below"), "");
}

TEST(ReadSysfsAttr, FormatsPathsRelativeOrAbsolute) {
  Scratch s;
  s.file("eth0/statistics/rx_bytes", "123\n");
  EXPECT_EQ(read_attr(s.fd(), "%s/statistics/%s", "eth0", "rx_bytes"), "123");
  std::string abs = s.path() + "/eth0/statistics/rx_bytes";
  if (abs.size() < 128) {
    EXPECT_EQ(read_attr(AT_FDCWD, "%s", abs.c_str()), "123");
  }
}

TEST(ReadSysfsAttr, LongPathsAreCutToTheBuffer) {
  Scratch s;
  // The path buffer holds 127 characters: a longer path opens its first
  // 127 characters, and nothing is written past the buffer.
  std::string name(127, 'n');
  s.file(name, "cut\n");
  EXPECT_EQ(read_attr(s.fd(), "%s%s", name.c_str(), "-beyond-the-buffer"), "cut");
  std::string huge(4000, 'h');
  EXPECT_EQ(read_attr(s.fd(), "%s", huge.c_str()), "");
}

// A device's attribute paths, both ways: below its own directory, and as
// "<name>/<attr>" from the class folder, reused for attribute after
// attribute.
TEST(SysfsDevPath, BothWaysReadTheSameAttributes) {
  Scratch s;
  const std::string longname(200, 'L');
  for (const std::string &dev : {std::string("eth0"), longname}) {
    s.file(dev + "/operstate", "up\n");
    s.file(dev + "/statistics/tx_dropped", "9\n");
    s.file(dev + "/bridge/bridge_id", "8000.0200\n");
  }
  s.file("plain", "file\n");
  bool failed = false;
  for (bool own_dir : {true, false}) {
    SCOPED_TRACE(own_dir ? "own directory" : "name path");
    for (const std::string &dev : {std::string("eth0"), longname}) {
      struct sysfs_dev_path p;
      sysfs_dev_path_init(&p, s.fd(), dev.c_str(), own_dir, &failed);
      // a longer attribute first, so that a shorter one must end where it ends
      EXPECT_STREQ(sysfs_dev_read(&p, "statistics/tx_dropped"), "9");
      EXPECT_STREQ(sysfs_dev_read(&p, "operstate"), "up");
      EXPECT_STREQ(sysfs_dev_read(&p, "bridge/bridge_id"), "8000.0200");
      EXPECT_STREQ(sysfs_dev_read(&p, "mtu"), "");
      sysfs_dev_path_close(&p);
    }
    struct sysfs_dev_path p;
    sysfs_dev_path_init(&p, s.fd(), "plain", own_dir, &failed);
    EXPECT_STREQ(sysfs_dev_read(&p, "operstate"), "") << "a plain file has no attributes";
    sysfs_dev_path_close(&p);
    sysfs_dev_path_init(&p, s.fd(), "missing", own_dir, &failed);
    EXPECT_STREQ(sysfs_dev_read(&p, "operstate"), "");
    sysfs_dev_path_close(&p);
  }
  EXPECT_FALSE(failed) << "a missing attribute is no failed file";
}

TEST(SysfsParse, IntReadsAsAtoi) {
  // Leading white space and a sign are accepted and reading stops at the first other character, so
  // "12abc" gives 12. A text without digits gives 0, the same as a real 0.
  const struct {
    const char *text;
    int32_t expected;
  } cases[] = {
      {"1500", 1500},
      {"  1500", 1500},
      {"\t\n7", 7},
      {"+7", 7},
      {"-1", -1},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {"1 2", 1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      // Beyond int: atoi() is undefined there; 0 leaves the field out.
      {"2147483648", 0},
      {"99999999999999999999", 0},
      {"-2147483649", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sysfs_parse_int(c.text), c.expected) << '"' << c.text << '"';
}

// 4294967296 is 2^32, which would become 0 if the value passed through 32 bits; UINT64_MAX checks
// that the top bit is not taken as a sign.
TEST(SysfsParse, CounterReadsAsUnsigned64) {
  const struct {
    const char *text;
    uint64_t expected;
  } cases[] = {
      {"0", 0},
      {"", 0},
      {"n/a", 0},
      {"42", 42},
      {" 42", 42},
      {"4294967296", 4294967296ull},
      {"123456789012345", 123456789012345ull},
      {"18446744073709551615", UINT64_MAX},
      {"77 trailing", 77},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sysfs_parse_counter(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace

// hints_from_ethers_file on small files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;

namespace {

std::string ethers_reply(const std::string &text, HintTable &t) {
  std::filesystem::create_directories(HOSTS_FIXTURE_DIR);
  std::string path = std::string(HOSTS_FIXTURE_DIR) + "/ethers";
  std::ofstream(path, std::ios::trunc) << text;
  hints_from_ethers_file(&t.dr, path.c_str());
  return t.reply();
}

std::string ethers_reply(const std::string &text) {
  HintTable t;
  return ethers_reply(text, t);
}

TEST(Ethers, LinesOfAMacAndAnAddressOrAName) {
  EXPECT_EQ(ethers_reply("02:00:00:00:00:01\n"
                         "02:00:00:00:00:02 192.168.1.2\n"
                         "02:00:00:00:00:03\tnas.lan extra words\n"
                         "# 02:00:00:00:00:04 commented\n"
                         "#02:00:00:00:00:05 commented\n"
                         "\n   \t\n"
                         "nonsense 192.168.1.6\n"
                         "   02:00:00:00:00:07    192.168.1.7   \n"
                         "02:00:00:00:00:08 300.1.1.1"),
            "{\"02:00:00:00:00:01\":{},"
            "\"02:00:00:00:00:02\":{\"ipv4\":\"192.168.1.2\"},"
            "\"02:00:00:00:00:03\":{\"name\":\"nas.lan\"},"
            "\"02:00:00:00:00:07\":{\"ipv4\":\"192.168.1.7\"},"
            "\"02:00:00:00:00:08\":{\"name\":\"300.1.1.1\"}}");
}

TEST(Ethers, TheFirstValueOfAMacWinsWhateverItsCase) {
  EXPECT_EQ(ethers_reply("aa:bb:cc:dd:ee:0f first\n"
                         "AA:BB:CC:DD:EE:0F second\n"
                         "aa:bb:cc:dd:ee:0f 10.0.0.1\n"
                         "Aa:bB:cC:dD:eE:0f 10.0.0.2\n"),
            "{\"AA:BB:CC:DD:EE:0F\":{\"ipv4\":\"10.0.0.1\",\"name\":\"first\"}}");
}

TEST(Ethers, FillsOnlyWhatEarlierSourcesLeftEmpty) {
  HintTable t;
  struct host_hint *h = t.get("02:00:00:00:00:01");
  host_hint_fill_name(h, "from-dhcp");
  EXPECT_EQ(ethers_reply("02:00:00:00:00:01 from-ethers\n02:00:00:00:00:01 10.1.1.1\n", t),
            "{\"02:00:00:00:00:01\":{\"ipv4\":\"10.1.1.1\",\"name\":\"from-dhcp\"}}");
}

// Lines longer than the 511 characters read at a time: the rest of such a
// line is never read as a line of its own, and a word cut at the limit is
// not taken.
TEST(Ethers, LongLines) {
  const std::string pad(600, 'x');
  // A comment whose 512th character starts a MAC address and a name.
  std::string comment = "#" + std::string(510, ' ') + "02:00:00:00:00:99 ghost " + pad + "\n";
  ASSERT_EQ(comment.substr(511, 17), "02:00:00:00:00:99");
  // A name running past the limit.
  std::string long_name = "02:00:00:00:00:01 " + pad + "\n";
  // A name, then trailing words past the limit.
  std::string trailing = "02:00:00:00:00:02 router " + pad + " " + pad + "\n";
  // Exactly 511 characters with the newline: a whole line.
  std::string full = "02:00:00:00:00:03 full";
  full += std::string(510 - full.size(), ' ') + "\n";
  ASSERT_EQ(full.size(), 511u);
  // 511 characters without the newline, which then comes alone.
  std::string edge = "02:00:00:00:00:04 edge";
  edge += std::string(511 - edge.size(), ' ') + "\n";
  std::string after = "02:00:00:00:00:05 after\n";

  EXPECT_EQ(ethers_reply(comment + long_name + trailing + full + edge + after),
            "{\"02:00:00:00:00:01\":{},"
            "\"02:00:00:00:00:02\":{\"name\":\"router\"},"
            "\"02:00:00:00:00:03\":{\"name\":\"full\"},"
            "\"02:00:00:00:00:04\":{\"name\":\"edge\"},"
            "\"02:00:00:00:00:05\":{\"name\":\"after\"}}");
}

TEST(Ethers, MissingFileGivesNothing) {
  HintTable t;
  hints_from_ethers_file(&t.dr, HOSTS_FIXTURE_DIR "/does-not-exist");
  EXPECT_EQ(t.reply(), "{}");
}

}  // namespace

/*
 * Writes the JSON that describes fake wireless backends and reads back what was recorded while
 * they were in use. Constructing the fixture clears the old records and leaves a file without
 * backends; set() then replaces that file as a whole, and closes() and calls() read their files
 * anew each time. The files are the only link to the process under test, so a test can change them
 * while it runs.
 */
#include "iwinfo_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wireless_test {

Ops full_ops() {
  return {
      {"signal", "-52"},
      {"noise", "-95"},
      {"channel", "36"},
      {"country", "\"DE\""},
      {"phyname", "\"phy1\""},
      {"txpower", "20"},
      {"txpower_offset", "0"},
      {"frequency", "5180"},
      {"frequency_offset", "0"},
      {"hwmodelist", "25"},  // ac, a, n
      {"htmodelist", "31"},  // HT20 .. VHT80
      {"hardware_id", "[5315, 30997, 5315, 30997]"},
      {"hardware_name", "\"MediaTek MT7915E\""},
      {"quality", "58"},
      {"quality_max", "70"},
      {"bitrate", "866700"},
      {"mode", "1"},
      {"ssid", "\"Office\""},
      {"bssid", "\"02:11:22:33:44:55\""},
      {"encryption",
       R"({"enabled":1,"wpa_version":2,"group_ciphers":16,"pair_ciphers":16,"auth_suites":4})"},
  };
}

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::string &path, const std::string &text) {
  // Written beside and renamed, so a reader never sees half a file.
  std::string tmp = path + ".new";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(tmp, path);
}

IwinfoFixture::IwinfoFixture(const std::string &dir)
    : fixture_(dir + "/iwinfo.json"), closes_(dir + "/closes"), log_(dir + "/calls") {
  std::filesystem::create_directories(dir);
  std::filesystem::remove(closes_);
  std::filesystem::remove(log_);
  write_text(fixture_, "{}");
}

void IwinfoFixture::set(const std::map<std::string, Ops> &names) {
  std::string json = "{";
  // Values go in as they are, so each must already be JSON, with strings carrying their own
  // quotes.
  for (const auto &[name, ops] : names) {
    if (json.size() > 1)
      json += ',';
    json += "\"" + name + "\":{";
    bool first = true;
    for (const auto &[op, value] : ops) {
      if (!first)
        json += ',';
      first = false;
      json += "\"" + op + "\":" + value;
    }
    json += '}';
  }
  write_text(fixture_, json + "}");
}

int IwinfoFixture::closes() const {
  // A missing file reads as empty text, which atoi turns into 0.
  return atoi(read_text(closes_).c_str());
}

std::vector<std::string> IwinfoFixture::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text(log_));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void IwinfoFixture::clear_log() {
  std::filesystem::remove(log_);
}

}  // namespace wireless_test

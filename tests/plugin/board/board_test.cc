// getBoardJSON over the bus in the sandbox: /etc/board.json passed through
// as it stands, and every file that is no JSON object refused.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

constexpr int unknown_error = 9;

// A DSL script that prints the lines of /tmp/dsl.out for "kivstat": the
// next call after a refused board file.
void write_dsl_script(std::string_view output) {
  write_file("/tmp/dsl.out", output);
  write_file("/etc/init.d/dsl_control",
             "#!/bin/sh\n[ \"$1\" = kivstat ] && cat /tmp/dsl.out\nexit 0\n", 0755);
}

class BoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    remove_path("/etc/board.json");
    bus.start_rpcd();
  }
  Bus bus;
};

// A board file of a two-port router: nesting, arrays, every JSON scalar,
// members in an order that is not sorted.
constexpr std::string_view board_json = R"({
  "model": { "id": "acme,ar300-v2", "name": "ACME AR300 v2" },
  "network": {
    "wan": { "device": "wan", "protocol": "dhcp", "macaddr": "02:4a:11:30:00:02" },
    "lan": { "ports": [ "lan1", "lan2" ], "protocol": "static", "device": "br-lan" }
  },
  "system": { "label_macaddr": "02:4a:11:30:00:01", "compat_version": "1.1" },
  "led": { "wan": { "name": "WAN", "sysfs": "green:wan", "type": "netdev", "mode": "link tx rx", "device": "wan" } },
  "wlan": { "phy0": { "path": "platform/soc/18100000.wmac", "info": { "antenna_rx": 3, "bands": { "2G": { "ht": true, "vht": false, "max_width": 40 } } } } },
  "empty": {}, "none": [], "label": "", "big": 5000000000, "neg": -7
})";

constexpr std::string_view board_compact =
    R"({"model":{"id":"acme,ar300-v2","name":"ACME AR300 v2"},)"
    R"("network":{"wan":{"device":"wan","protocol":"dhcp","macaddr":"02:4a:11:30:00:02"},)"
    R"("lan":{"ports":["lan1","lan2"],"protocol":"static","device":"br-lan"}},)"
    R"("system":{"label_macaddr":"02:4a:11:30:00:01","compat_version":"1.1"},)"
    R"("led":{"wan":{"name":"WAN","sysfs":"green:wan","type":"netdev","mode":"link tx rx","device":"wan"}},)"
    R"("wlan":{"phy0":{"path":"platform/soc/18100000.wmac","info":{"antenna_rx":3,)"
    R"("bands":{"2G":{"ht":true,"vht":false,"max_width":40}}}}},)"
    R"("empty":{},"none":[],"label":"","big":5000000000,"neg":-7})";

TEST_F(BoardTest, BoardFilePassesThroughWithNestingAndOrder) {
  struct {
    std::string_view name, file, json;
  } cases[] = {
      {"two-port router", board_json, board_compact},
      {"empty object", "{}", "{}"},
      {"empty object with blanks", " \n{ }\n", "{}"},
      {"brackets and an escaped quote in strings", "{\"a\":\"}]\\\"{\"}\r\n", R"({"a":"}]\"{"})"},
  };
  for (const auto &c : cases) {
    write_file("/etc/board.json", c.file);
    Reply r = bus.call("kiv-rpc", "getBoardJSON");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.json, std::vector<std::string>{std::string(c.json)}) << c.name;
  }
}

TEST_F(BoardTest, UnreadableBoardFileFailsAndLeavesNothingBehind) {
  write_dsl_script("dsl.line_state=\"UP\"\ndsl.snr=12\n");
  const std::string dsl_typed = R"({"line_state":"UP","snr":i32:12})";
  struct {
    std::string_view name, file;  // file "-": no file at all
  } cases[] = {
      {"no file", "-"},
      {"array at the top", R"([{"model":{"id":"x"}}])"},
      {"string at the top", R"("board")"},
      {"not JSON", "model: acme\n"},
      {"object cut short", R"({"model":{"id":"acme"},"network":{"lan":)"},
      {"empty file", ""},
      {"a folder", "/"},
      // One JSON text or none: the library would take the first object
      // and drop the rest unseen.
      {"a line after the object", "{\"model\":{\"id\":\"x\"}}\nxyz\n"},
      {"a second object", R"({"model":{"id":"x"}}{"b":1})"},
      {"a NUL after the object", std::string_view("{\"model\":{}}\0{}", 15)},
      {"a closing bracket too many", R"({"model":{}}})"},
  };
  for (const auto &c : cases) {
    remove_path("/etc/board.json");
    if (c.file == "/")
      sh("mkdir /etc/board.json");
    else if (c.file != "-")
      write_file("/etc/board.json", c.file);
    Reply r = bus.call("kiv-rpc", "getBoardJSON");
    EXPECT_EQ(r.status, unknown_error) << c.name;
    EXPECT_TRUE(r.json.empty()) << c.name;
    // Whatever the failed parse put into the shared buffer stays unseen.
    Reply next = bus.call("kiv-rpc", "getDSLStatus");
    EXPECT_EQ(next.status, 0) << c.name;
    EXPECT_EQ(next.typed, std::vector<std::string>{dsl_typed}) << c.name;
  }
  EXPECT_TRUE(bus.rpcd_running()) << bus.logs();
}

}  // namespace
}  // namespace kiv::test

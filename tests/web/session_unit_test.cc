// The session object's helpers called directly: the comparison that does
// not stop at the first difference, the glob rules of access tables,
// reading access-rule folders, and session ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "session.h"

namespace {

// Length mismatches are tried in both directions, "secre" against "secret" and the reverse, so a
// shared beginning is not enough to match. The \x80 and \x81 pair differs in a single bit of a
// byte outside ASCII.
TEST(LoginEqual, ComparesWholeTexts) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "secreT", false},
      {"secret", "Secret", false},
      {"secret", "secre", false},
      {"secre", "secret", false},
      {"", "x", false},
      {"a\x80", "a\x80", true},
      {"a\x80", "a\x81", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(login_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  // Texts with NUL bytes inside are compared by their whole length.
  EXPECT_FALSE(login_equal(std::string_view("ab\0c", 4), std::string_view("ab\0d", 4)));
}

TEST(AclAllows, GlobsInObjectsAndFunctions) {
  AclTable t;
  // A pattern has to cover the whole name: "getDHCP*" lets getDHCPLeases through, while
  // "getBoardJSON" without a star refuses getBoardJSONx. In the same way "network.*" needs the
  // dot, so it matches network.wireless but not network.
  t["ubus"]["kiv-rpc"] = {"getBoardJSON", "getDHCP*"};
  t["ubus"]["network.*"] = {"status"};
  t["ubus"]["any"] = {"*"};
  t["uci"]["network"] = {"read"};
  struct Case {
    const char *scope, *object, *function;
    bool allowed;
  } cases[] = {
      {"ubus", "kiv-rpc", "getBoardJSON", true},    {"ubus", "kiv-rpc", "getDHCPLeases", true},
      {"ubus", "kiv-rpc", "getBoardJSONx", false},  {"ubus", "kiv-rpc", "getNetworkDevices", false},
      {"ubus", "network.wireless", "status", true}, {"ubus", "network", "status", false},
      {"ubus", "network.wireless", "up", false},    {"ubus", "any", "whatever", true},
      {"ubus", "kiv-rpcx", "getBoardJSON", false},  {"uci", "network", "read", true},
      {"uci", "network", "write", false},           {"file", "kiv-rpc", "getBoardJSON", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(acl_allows(t, c.scope, c.object, c.function), c.allowed)
        << c.scope << " " << c.object << "." << c.function;
}

TEST(AclLoad, ReadsEveryRuleFileAndSkipsBrokenOnes) {
  char tmpl[] = "/tmp/kiv-acl.XXXXXX";
  // mkdtemp writes the final name into tmpl itself, so the array must be writable and is copied to
  // dir only afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto put = [&](const std::string &name, const std::string &text) {
    // The temporary stream closes at the end of the statement, so each file is complete before
    // acl_load reads it.
    std::ofstream(dir + "/" + name) << text;
  };
  put("a.json",
      R"({"g": {"description": "x", "read": {"ubus": {"o": ["m1"]}}, "write": {"uci": ["cfg"]}}})");
  put("b.json",
      R"({"g": {"read": {"ubus": {"o": ["m2"], "bad": "m3"}}}, "h": {"read": {"ubus": {"p": [1, "n"]}}}})");
  put("c.json", "[1, 2]");
  put("d.json", "{ broken");
  put("e.txt", R"({"skipped": {"read": {"ubus": {"o": ["m9"]}}}})");
  put(".hidden.json", R"({"hidden": {}})");
  auto groups = acl_load(dir);
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups["g"].read["ubus"]["o"], (std::set<std::string>{"m1", "m2"}));
  EXPECT_EQ(groups["g"].read["ubus"].count("bad"), 0u);
  // A plain list under a scope turns each item into an object whose one function is the section it
  // stood in, here "write".
  EXPECT_EQ(groups["g"].write["uci"]["cfg"], std::set<std::string>{"write"});
  EXPECT_EQ(groups["h"].read["ubus"]["p"], std::set<std::string>{"n"});
  EXPECT_TRUE(acl_load("/nonexistent/acl.d").empty());
}

TEST(SessionId, ThirtyTwoHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = session_new_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // insert reports false in second when the id was already drawn, so a repeat among the 200
    // fails here.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace

// The session object's helpers called directly: the comparison that does
// not stop at the first difference, the order and glob rules of access
// tables, which groups a login has, reading access-rule folders, and
// session ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "session.h"

namespace {

// The pairs differ at the last character, at the first, and in length either way. A comparison
// that covered just the shorter text would take "secre" for "secret".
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

// The rules of a table as "scope object function" lines, in its order.
std::vector<std::string> rules_of(const AclTable &t) {
  std::vector<std::string> out;
  // Both loops follow the table's own iteration, so comparing the result with a literal list
  // checks order as well as content.
  for (const auto &[scope, rules] : t)
    for (const auto &r : rules)
      out.push_back(scope + " " + r.object + " " + r.function);
  return out;
}

TEST(AclAllows, GlobsInObjectsAndFunctions) {
  AclTable t;
  // One literal and one glob for the same object: getDHCP* covers getDHCPLeases, while
  // getBoardJSON does not cover getBoardJSONx.
  for (const char *f : {"getBoardJSON", "getDHCP*"})
    acl_grant(t, "ubus", "kiv-rpc", f);
  // The dot is part of the literal text, so "network.wireless" matches and "network" alone does
  // not.
  acl_grant(t, "ubus", "network.*", "status");
  acl_grant(t, "ubus", "any", "*");
  // The pattern is esc\* once C++ has read the literal. It matches esc\y, where the star stands
  // for y, and not esc*, which has no backslash.
  acl_grant(t, "ubus", "esc\\*", "x");
  // Same object name as a later lookup in another scope would use: a rule counts only within its
  // own scope, which is why the "file" case is refused.
  acl_grant(t, "uci", "network", "read");
  struct Case {
    const char *scope, *object, *function;
    bool allowed;
  } cases[] = {
      {"ubus", "kiv-rpc", "getBoardJSON", true},
      {"ubus", "kiv-rpc", "getDHCPLeases", true},
      {"ubus", "kiv-rpc", "getBoardJSONx", false},
      {"ubus", "kiv-rpc", "getNetworkDevices", false},
      {"ubus", "network.wireless", "status", true},
      {"ubus", "network", "status", false},
      {"ubus", "network.wireless", "up", false},
      {"ubus", "any", "whatever", true},
      {"ubus", "kiv-rpcx", "getBoardJSON", false},
      {"uci", "network", "read", true},
      {"uci", "network", "write", false},
      {"file", "kiv-rpc", "getBoardJSON", false},
      // A backslash is a character of the name, not an escape.
      {"ubus", "esc\\y", "x", true},
      {"ubus", "esc*", "x", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(acl_allows(t, c.scope, c.object, c.function), c.allowed)
        << c.scope << " " << c.object << "." << c.function;
}

TEST(AclGrant, KeepsGrantOrderUnderEachLiteralPrefix) {
  AclTable t;
  // Rules are kept by the object's text up to its first wildcard; those of
  // one such prefix stay in the order granted, so that "tools.?" comes
  // between the two grants of "tools.*".
  const char *grants[][3] = {
      {"ubus", "tools.x", "b"}, {"ubus", "tools.*", "ping"}, {"ubus", "tools.?", "q"},
      {"ubus", "tools.x", "a"}, {"ubus", "tools.*", "zap"},  {"ubus", "tools.*", "ping"},
      {"ubus", "alpha", "z"},   {"uci", "network", "read"},  {"access-group", "g", "read"},
  };
  for (const auto &g : grants)
    acl_grant(t, g[0], g[1], g[2]);
  // Nine grants give eight rules, since the second "tools.*" ping adds nothing. "tools.*" and
  // "tools.?" share the prefix "tools." and stay as granted: ping, q, zap. "tools.x" has no
  // wildcard, so its prefix is the whole name and sorts after them, with b still before a.
  EXPECT_EQ(rules_of(t), (std::vector<std::string>{
                             "access-group g read",
                             "ubus alpha z",
                             "ubus tools.* ping",
                             "ubus tools.? q",
                             "ubus tools.* zap",
                             "ubus tools.x b",
                             "ubus tools.x a",
                             "uci network read",
                         }));
  // Revoking compares the pattern as text and does not expand it: "tools.?" and "tools.x" keep
  // their rules, and so does the zap rule of "tools.*".
  acl_revoke(t, "ubus", "tools.*", "ping");
  // A function that was not granted leaves the table as it is.
  acl_revoke(t, "ubus", "tools.*", "nothing");
  acl_revoke(t, "uci", "network", "read");  // its last rule: the scope goes
  // Null for object and function drops the whole scope; for a scope that is not there, as in the
  // next call, nothing happens.
  acl_revoke(t, "access-group", nullptr, nullptr);
  acl_revoke(t, "absent", nullptr, nullptr);
  EXPECT_EQ(rules_of(t),
            (std::vector<std::string>{"ubus alpha z", "ubus tools.? q", "ubus tools.* zap",
                                      "ubus tools.x b", "ubus tools.x a"}));
}

TEST(LoginPermits, DenialsWritesAndTheUnauthenticatedGroup) {
  // The first list is for reading, the second for writing. A leading ! denies, with or without a
  // blank after it.
  LoginUser admin{"admin", {"*", "! secret*"}, {"*"}};
  // With no read pattern at all, this user may still read "tools", because permission to write a
  // group includes reading it. A denial in the read list beats that, as the admin's "secret-keys"
  // case shows.
  LoginUser writer{"writer", {}, {"tools", "!tools-x"}};
  LoginUser plain{"plain", {"other"}, {}};
  // A null user means nobody is logged in: the "unauthenticated" group is then permitted for
  // reading and writing, and "kiv-rpc" is not.
  struct Case {
    const LoginUser *user;
    const char *perm, *group;
    bool permitted;
  } cases[] = {
      {&admin, "read", "kiv-rpc", true},
      {&admin, "write", "kiv-rpc", true},
      {&admin, "read", "secret-keys", false},  // denied in read, though writable
      {&admin, "write", "secret-keys", true},
      {&writer, "read", "tools", true},
      {&writer, "write", "tools", true},
      {&writer, "write", "tools-x", false},
      {&writer, "read", "tools-x", false},
      {&writer, "read", "other", false},
      {&plain, "read", "other", true},
      {&plain, "write", "other", false},
      {nullptr, "read", "unauthenticated", true},
      {nullptr, "write", "unauthenticated", true},
      {nullptr, "read", "kiv-rpc", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(login_permits(c.user, c.perm, c.group), c.permitted)
        << (c.user ? c.user->username : "(none)") << " " << c.perm << " " << c.group;
}

TEST(AclSetup, ReadsEveryRuleFileInOrderAndSkipsBrokenOnes) {
  // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/kiv-acl.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto put = [&](const std::string &name, const std::string &text) {
    // The temporary stream closes at the end of the statement, so each file is complete before
    // acl_setup() reads it.
    std::ofstream(dir + "/" + name) << text;
  };
  // Written before a.json so that creation order and name order differ. "bad" has a string where a
  // list belongs and gives no rule; of [1, "n"] only n is taken.
  put("b.json",
      R"({"g": {"read": {"ubus": {"o": ["m2", "m1"], "bad": "m3"}}}, "h": {"read": {"ubus": {"p": [1, "n"]}}}})");
  // The user has "g" for reading only, so its write section, with the uci rule, must not appear in
  // the result. The "other" section of "w" is neither read nor write and grants nothing.
  put("a.json",
      R"({"g": {"description": "x", "read": {"ubus": {"o": ["m1"]}}, "write": {"uci": ["cfg"]}},
          "unauthenticated": {"read": {"ubus": {"session": ["login"]}}, "write": {"x": null}},
          "s": "not a group", "w": {"write": {"ubus": {"o": ["w"]}}, "other": {"ubus": {"o": ["no"]}}}})");
  put("c.json", "[1, 2]");
  put("d.json", "{ broken");
  put("e.txt", R"({"skipped": {"read": {"ubus": {"o": ["m9"]}}}})");
  put(".hidden.json", R"({"hidden": {"read": {"ubus": {"o": ["m9"]}}}})");
  LoginUser user{"u", {"g", "h"}, {"w"}};
  AclTable t, unauth;
  acl_setup(t, dir, &user);
  acl_setup(unauth, dir, nullptr);
  std::filesystem::remove_all(dir);
  // Name order shows in the rules of "o": a.json gives m1 and w, then b.json adds m2, while its
  // repeated m1 changes nothing.
  EXPECT_EQ(rules_of(t), (std::vector<std::string>{
                             "access-group g read",
                             "access-group h read",
                             "access-group w write",  // w has no read section
                             "ubus o m1",
                             "ubus o w",
                             "ubus o m2",
                             "ubus p n",
                         }));
  // Each section with a scope grants its group, even a scope with no rules.
  EXPECT_EQ(rules_of(unauth), (std::vector<std::string>{
                                  "access-group unauthenticated read",
                                  "access-group unauthenticated write",
                                  "ubus session login",
                              }));
  AclTable none;
  // A folder that does not exist leaves the table empty.
  acl_setup(none, "/nonexistent/acl.d", &user);
  EXPECT_TRUE(none.empty());
}

TEST(SessionId, ThirtyTwoHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = session_new_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // insert() reports false in second for an id already seen, so a repeat fails at once.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace

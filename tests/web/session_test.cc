// The host's "session" object over the bus: logins against the UCI
// package "rpcd" and /etc/shadow, the grants of access groups and the
// scope "access-group", session data, expiry and renewal, and what never
// reaches the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "web_client.h"

using namespace kiv::test;
using namespace webtest;

namespace {

// Runs a real host on a private bus for each test and asks its "session" object directly, with no
// gateway between. GoogleTest builds a new fixture per test, so sessions, grants and data made in
// one test do not reach the next. A test usually logs in, takes the session id from the answer and
// hands it to later calls as "ubus_rpc_session". Answers are compared as status numbers and as
// typed text, where "b:", "i32:" and "i64:" mark the kind of a value, so a change of integer width
// fails too.
class Session : public ::testing::Test {
 protected:
  // The rules are written before the host starts, so the folder it is given is already filled. The
  // sandbox check comes first because the steps after it write files and start processes.
  void SetUp() override {
    require_sandbox();
    acl_ = bus_.dir() + "/acl.d";
    write_fixture(acl_);
    start_host(bus_, acl_);
  }

  // "extra" is pasted in right after the password's closing quote, so it must be empty or begin
  // with a comma: R"(,"timeout":60)" gives {"username":"writer","password":"writer","timeout":60}.
  // Nothing is escaped, so a quote or backslash in a name or password would change the JSON.
  Reply login(const std::string &user, const std::string &password, const std::string &extra = "") {
    return bus_.call(
        "session", "login",
        R"({"username":")" + user + R"(","password":")" + password + "\"" + extra + "}");
  }
  // The status check does not stop the test, as ASSERT_EQ cannot be used in a function that
  // returns a value. After a login without data the id is "", which the host answers with status 4
  // in later calls.
  std::string login_sid(const std::string &user, const std::string &password,
                        const std::string &extra = "") {
    Reply r = login(user, password, extra);
    EXPECT_EQ(r.status, 0) << user;
    return r.json.empty() ? "" : sid_of(r.json[0]);
  }
  // The status of "access", and its answer.
  std::pair<int, std::string> access(const std::string &sid, const std::string &object,
                                     const std::string &function,
                                     const std::string &scope = "ubus") {
    // All four arguments are sent here, so tests of a missing scope, object or function must call
    // the bus themselves. The text is "" when no data came back, which equals neither of the two
    // constants below.
    Reply r = bus_.call("session", "access",
                        R"({"ubus_rpc_session":")" + sid + R"(","scope":")" + scope +
                            R"(","object":")" + object + R"(","function":")" + function + "\"}");
    return {r.status, r.typed.empty() ? "" : r.typed[0]};
  }

  Bus bus_;
  std::string acl_;
};

constexpr const char *access_granted = R"({"access":b:1})";
constexpr const char *access_denied = R"({"access":b:0})";

// The near misses are deliberate: "Secret" differs in case, "secre" is one character short,
// "Admin" is a known name in the wrong case, and viewer tries admin's password. An empty password
// is refused for "nopass" as well as for "admin".
TEST_F(Session, LoginChecksEveryKindOfPassword) {
  struct Case {
    const char *user, *password;
    bool ok;
  } cases[] = {
      {"admin", "secret", true},   {"admin", "Secret", false},  {"admin", "secre", false},
      {"admin", "", false},        {"viewer", "view", true},    {"viewer", "secret", false},
      {"nobody", "secret", false}, {"locked", "locked", false}, {"nopass", "", false},
      {"Admin", "secret", false},
  };
  for (const auto &c : cases) {
    Reply r = login(c.user, c.password);
    if (!c.ok) {
      // The same answer for an unknown user and a wrong password.
      EXPECT_EQ(r.status, 6) << c.user << "/" << c.password;
      EXPECT_TRUE(r.json.empty()) << c.user;
      continue;
    }
    // These two must stop the test on failure, since the lines after them index the first reply.
    ASSERT_EQ(r.status, 0) << c.user;
    ASSERT_EQ(r.json.size(), 1u);
    const std::string &j = r.typed[0];
    std::string sid = sid_of(j);
    EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos) << j;
    EXPECT_EQ(sid.size(), 32u) << j;
    // The default timeout is 300 seconds, and "expires" may already read 299 if a second ticked
    // over before the answer. The 12 added to the compared length is the length of 300,"acls":{
    // and must change with that text.
    std::string head = R"({"ubus_rpc_session":")" + sid + R"(","timeout":i32:300,"expires":i64:)";
    EXPECT_TRUE(j.compare(0, head.size() + 12, head + R"(300,"acls":{)") == 0 ||
                j.compare(0, head.size() + 12, head + R"(299,"acls":{)") == 0)
        << j;
    EXPECT_NE(j.find(std::string(R"("data":{"username":")") + c.user + "\"}"), std::string::npos)
        << j;
  }
  // Arguments of the wrong kind.
  EXPECT_EQ(bus_.call("session", "login", R"({"username":"admin"})").status, 2);
  // A password of the wrong type is status 2, an invalid call, and not the 6 of a failed login.
  EXPECT_EQ(bus_.call("session", "login", R"({"username":"admin","password":1})").status, 2);
}

TEST_F(Session, TimeoutsAsGiven) {
  // 0 and less: a session that never ends, its timeout answered as given.
  struct Case {
    // Raw JSON text rather than a number, so that a quoted "5" can be sent as well.
    const char *timeout;
    int answered;
    // For 2000000000 the host answers the timeout unchanged but caps what is left at 2147483
    // seconds. That is 2147483647 / 1000 rounded down, the most whole seconds whose milliseconds
    // fit a signed 32-bit integer.
    long expires;
  } cases[] = {
      {"0", 0, 0},
      {"-1", -1, 0},
      {"2000000000", 2000000000, 2147483},
      {"\"5\"", 300, 300},  // not a number: the default
  };
  for (const auto &c : cases) {
    Reply r = login("admin", "secret", std::string(R"(,"timeout":)") + c.timeout);
    ASSERT_EQ(r.status, 0) << c.timeout;
    // A second may pass between the login and its answer (under an
    // emulator it does): what is left of it, then.
    auto answer = [&](long expires) {
      // The closing comma ends the number, so an expected 300 does not match 3000. Cases that
      // expect 0 get no second try with one less, as nothing counts down there.
      return R"("timeout":i32:)" + std::to_string(c.answered) + R"(,"expires":i64:)" +
             std::to_string(expires) + ",";
    };
    const std::string &got = r.typed[0];
    EXPECT_TRUE(got.find(answer(c.expires)) != std::string::npos ||
                (c.expires > 0 && got.find(answer(c.expires - 1)) != std::string::npos))
        << got;
  }
}

// The whole "acls" table is compared as one text, so a grant too many fails as surely as one
// missing, and so does a change of order.
TEST_F(Session, LoginAnswersTheGrantsOfTheNamedGroups) {
  Reply r = login("viewer", "view");
  ASSERT_EQ(r.status, 0);
  // Functions in the order of the rule file; each group granted, with
  // its permission, in the scope "access-group".
  EXPECT_NE(
      r.typed[0].find(
          R"("acls":{"access-group":{"kiv-rpc":["read"]},"ubus":{"kiv-rpc":["getNetworkDevices","getWirelessDevices","getHostHints","getDUIDHints","getBoardJSON","getDSLStatus","getDHCPLeases"],"session":["access","destroy"]}})"),
      std::string::npos)
      << r.typed[0];
  r = login("writer", "writer", R"(,"timeout":60)");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.typed[0].find(R"("timeout":i32:60,)"), std::string::npos);
  EXPECT_NE(
      r.typed[0].find(
          R"("acls":{"access-group":{"tools":["read","write"]},"ubus":{"tools.*":["ping"],"tools.x":["reset"]},"uci":{"network":["write"]}})"),
      std::string::npos)
      << r.typed[0];
  // Every login gets a session of its own.
  EXPECT_NE(login_sid("admin", "secret"), login_sid("admin", "secret"));
}

TEST_F(Session, AccessFollowsTheGroups) {
  // One login per user serves all the checks below. A name missing from this map would be added by
  // operator[] with an empty id, and its case would then fail with status 4.
  std::map<std::string, std::string> sid = {
      {"admin", login_sid("admin", "secret")},   {"viewer", login_sid("viewer", "view")},
      {"guest", login_sid("guest", "guest")},    {"reader", login_sid("reader", "reader")},
      {"writer", login_sid("writer", "writer")}, {"unauth", unauth_session},
  };
  struct Case {
    const char *who, *object, *function;
    bool granted;
  } cases[] = {
      {"admin", "kiv-rpc", "getBoardJSON", true},
      {"admin", "kiv-rpc", "setBoard", false},
      {"admin", "session", "login", true},  // "*" matches "unauthenticated" too
      {"admin", "network.wireless", "status", true},
      {"viewer", "kiv-rpc", "getDHCPLeases", true},
      {"viewer", "kiv-rpc", "getDHCPLease", false},
      // The package's group lets the status page ask about and end its own session.
      {"viewer", "session", "access", true},
      {"viewer", "session", "destroy", true},
      {"viewer", "session", "login", false},
      {"viewer", "kiv-rpcx", "getBoardJSON", false},
      {"guest", "kiv-rpc", "getBoardJSON", false},
      {"guest", "network.wireless", "status", true},
      {"reader", "tools.a", "ping", true},
      {"reader", "tools.x", "reset", false},  // a write rule
      {"writer", "tools.x", "reset", true},
      {"writer", "tools.b", "ping", true},  // who writes may read
      {"unauth", "session", "login", true},
      {"unauth", "session", "access", true},
      {"unauth", "session", "destroy", false},
      {"unauth", "kiv-rpc", "getBoardJSON", false},
  };
  for (const auto &c : cases) {
    auto [status, answer] = access(sid[c.who], c.object, c.function);
    // A refusal is still a successful call: status 0 with "access" false. Status 4 is for a
    // session that does not exist.
    EXPECT_EQ(status, 0) << c.who << " " << c.object << "." << c.function;
    EXPECT_EQ(answer, c.granted ? access_granted : access_denied)
        << c.who << " " << c.object << "." << c.function;
  }
  // Scopes are apart; "ubus" is the default.
  EXPECT_EQ(access(sid["writer"], "network", "write", "uci").second, access_granted);
  // The same object and function as the line above, granted under "uci" and refused under "ubus".
  EXPECT_EQ(access(sid["writer"], "network", "write", "ubus").second, access_denied);
  // The groups a session has, with what it may do in each.
  struct Group {
    // In the scope "access-group" the group's name takes the place of the object and the
    // permission that of the function.
    const char *who, *group, *perm;
    bool granted;
  } groups[] = {
      {"viewer", "kiv-rpc", "read", true},         {"viewer", "kiv-rpc", "write", false},
      {"viewer", "tools", "read", false},          {"admin", "kiv-rpc", "read", true},
      {"admin", "tools", "write", true},           {"reader", "tools", "write", false},
      {"writer", "tools", "read", true},           {"writer", "tools", "write", true},
      {"unauth", "unauthenticated", "read", true}, {"unauth", "kiv-rpc", "read", false},
  };
  for (const auto &g : groups)
    EXPECT_EQ(access(sid[g.who], g.group, g.perm, "access-group").second,
              g.granted ? access_granted : access_denied)
        << g.who << " " << g.group << " " << g.perm;
  // Without an object and a function: the whole access list.
  for (const char *args : {R"("})", R"(","object":"tools"})", R"(","function":"ping"})"}) {
    // Each "args" starts with the quote that closes the session id. Naming just one of object and
    // function does not narrow the answer: all three forms give the same full list.
    Reply all = bus_.call("session", "access", R"({"ubus_rpc_session":")" + sid["writer"] + args);
    EXPECT_EQ(all.status, 0) << args;
    EXPECT_EQ(
        all.typed,
        std::vector<std::string>{
            R"({"access-group":{"tools":["read","write"]},"ubus":{"tools.*":["ping"],"tools.x":["reset"]},"uci":{"network":["write"]}})"})
        << args;
  }
  // Sent without a scope, which the access() helper cannot do.
  Reply r = bus_.call("session", "access",
                      R"({"ubus_rpc_session":")" + sid["viewer"] +
                          R"(","object":"kiv-rpc","function":"getBoardJSON"})");
  EXPECT_EQ(r.typed, std::vector<std::string>{access_granted});
  // Unknown sessions, and arguments missing.
  EXPECT_EQ(access("0123456789abcdef0123456789abcdef", "kiv-rpc", "getBoardJSON").first, 4);
  // An empty id counts as an unknown session, status 4, while leaving the id out is an invalid
  // call, status 2.
  EXPECT_EQ(access("", "kiv-rpc", "getBoardJSON").first, 4);
  EXPECT_EQ(bus_.call("session", "access", R"({"object":"kiv-rpc","function":"x"})").status, 2);
}

TEST_F(Session, DataSetGetUnset) {
  std::string sid = login_sid("viewer", "view");
  // "args" follows the session id, so it must be empty or begin with a comma.
  auto call = [&](const char *method, const std::string &args) {
    return bus_.call("session", method, R"({"ubus_rpc_session":")" + sid + "\"" + args + "}");
  };
  // A value without a name is not kept; the login's own "username" may be
  // replaced like any other.
  Reply r = call("set", R"(,"values":{"b":[1,"x"],"a":7,"":2,"username":"other"})");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.json.empty());
  r = call("get", "");
  // Names come back sorted, not in the order they were set: b, a, username went in, and a, b,
  // username come out.
  EXPECT_EQ(r.typed, std::vector<std::string>{
                         R"({"values":{"a":i32:7,"b":[i32:1,"x"],"username":"other"}})"});
  // Keys in the order asked, those not set left out.
  r = call("get", R"(,"keys":["username","none","a",5])");
  // Here the order is the caller's. "none" is not set and 5 is not a text, and both are skipped
  // without an error.
  EXPECT_EQ(r.typed, std::vector<std::string>{R"({"values":{"username":"other","a":i32:7}})"});
  r = bus_.call("session", "list", R"({"ubus_rpc_session":")" + sid + R"("})");
  EXPECT_NE(r.typed[0].find(R"("data":{"a":i32:7,"b":[i32:1,"x"],"username":"other"}})"),
            std::string::npos)
      << r.typed[0];
  EXPECT_EQ(call("unset", R"(,"keys":["a","none"])").status, 0);
  EXPECT_EQ(call("get", "").typed,
            std::vector<std::string>{R"({"values":{"b":[i32:1,"x"],"username":"other"}})"});
  // Without "keys" everything goes, the login's "username" included.
  EXPECT_EQ(call("unset", "").status, 0);
  EXPECT_EQ(call("get", "").typed, std::vector<std::string>{R"({"values":{}})"});
  // Values must be a table; sessions must exist.
  EXPECT_EQ(call("set", R"(,"values":[1])").status, 2);
  EXPECT_EQ(call("set", "").status, 2);
  for (const char *method : {"get", "set", "unset"}) {
    // A well-formed call on an unknown session is 4, and the same call without any session is 2.
    EXPECT_EQ(
        bus_.call("session", method, R"({"ubus_rpc_session":"0123","values":{"a":1}})").status, 4)
        << method;
    EXPECT_EQ(bus_.call("session", method, R"({"values":{"a":1}})").status, 2) << method;
  }
}

// A created session belongs to no login, so it starts with empty grants and empty data, and
// whatever it may do comes from the "grant" calls below.
TEST_F(Session, CreateGrantRevoke) {
  Reply r = bus_.call("session", "create", R"({"timeout":60})");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.typed.size(), 1u);
  std::string sid = sid_of(r.json[0]);
  EXPECT_NE(r.typed[0].find(R"("timeout":i32:60,"expires":i64:60,"acls":{},"data":{}})"),
            std::string::npos)
      << r.typed[0];
  auto call = [&](const char *method, const std::string &args) {
    return bus_.call("session", method, R"({"ubus_rpc_session":")" + sid + "\"" + args + "}");
  };
  // Pairs of [object, function]; anything else in the list is passed over.
  EXPECT_EQ(call("grant", R"(,"objects":[["zz.*","f"],["aa","g","h"],["bad"],"x"])").status, 0);
  // Naming another scope adds to the session and leaves its "ubus" grants in place.
  EXPECT_EQ(call("grant", R"(,"scope":"uci","objects":[["network","read"]])").status, 0);
  EXPECT_EQ(call("grant", "").status, 2);
  // The third element of ["aa","g","h"] is ignored, so "aa" has just "g". Objects are sorted, so
  // "aa" precedes "zz.*" although it was granted after it.
  EXPECT_EQ(
      call("access", "").typed,
      std::vector<std::string>{R"({"ubus":{"aa":["g"],"zz.*":["f"]},"uci":{"network":["read"]}})"});
  EXPECT_EQ(access(sid, "zz.top", "f").second, access_granted);
  EXPECT_EQ(call("revoke", R"(,"objects":[["aa","g"]])").status, 0);
  // Without "objects" the whole scope is revoked, and an emptied scope or object disappears from
  // the list instead of staying as an empty entry.
  EXPECT_EQ(call("revoke", R"(,"scope":"uci")").status, 0);
  EXPECT_EQ(call("access", "").typed, std::vector<std::string>{R"({"ubus":{"zz.*":["f"]}})"});
  EXPECT_EQ(bus_.call("session", "grant", R"({"ubus_rpc_session":"0123","objects":[]})").status, 4);
}

TEST_F(Session, SessionsExpireUnusedAndUseRenewsThem) {
  // The idle session is used once, just below, and then left for 3.5 s against a timeout of 1 s.
  // The other has 2 s and is asked every 0.5 s, which leaves room for a slow machine.
  std::string idle = login_sid("admin", "secret", R"(,"timeout":1)");
  std::string used = login_sid("admin", "secret", R"(,"timeout":2)");
  ASSERT_EQ(access(idle, "kiv-rpc", "getBoardJSON").second, access_granted);
  // For 3.5 s, longer than its timeout, the used one is asked every 0.5 s.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
    ASSERT_EQ(access(used, "kiv-rpc", "getBoardJSON").second, access_granted);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(access(idle, "kiv-rpc", "getBoardJSON").first, 4);
  EXPECT_EQ(bus_.call("session", "list", R"({"ubus_rpc_session":")" + idle + R"("})").status, 4);
  // Left alone, the used one ends too.
  int status = 0;
  // Polls for up to about 6 s, enough for the 2 s left after the last use. It lists all sessions
  // instead of asking for this one, since a use would renew it; the test relies on a full listing
  // not doing so.
  for (int i = 0; i < 60 && status != 4; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Reply r = bus_.call("session", "list", "{}");
    // The 4 is set here as the sign to stop and is not a status from the bus.
    status = r.json.size() == 1 ? 4 : 0;  // only the all-zero session is left
  }
  EXPECT_EQ(status, 4);
  // The unauthenticated session never ends.
  EXPECT_EQ(access(unauth_session, "session", "login").second, access_granted);
}

TEST_F(Session, DestroyAndList) {
  std::string sid = login_sid("viewer", "view");
  Reply r = bus_.call("session", "list", R"({"ubus_rpc_session":")" + sid + R"("})");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.json[0].find(sid), std::string::npos);
  r = bus_.call("session", "list", "{}");
  EXPECT_EQ(r.json.size(), 2u);  // this one and the all-zero session
  EXPECT_EQ(bus_.call("session", "destroy", R"({"ubus_rpc_session":")" + sid + R"("})").status, 0);
  EXPECT_EQ(access(sid, "kiv-rpc", "getBoardJSON").first, 4);
  // Destroying is not repeatable: the second time the session is unknown, status 4. The all-zero
  // session does exist but is refused with 6.
  EXPECT_EQ(bus_.call("session", "destroy", R"({"ubus_rpc_session":")" + sid + R"("})").status, 4);
  EXPECT_EQ(bus_.call("session", "destroy",
                      R"({"ubus_rpc_session":")" + std::string(unauth_session) + R"("})")
                .status,
            6);
  EXPECT_EQ(bus_.call("session", "destroy", "{}").status, 2);
}

TEST_F(Session, NoSecretReachesTheLog) {
  std::string sid = login_sid("admin", "secret");
  login("viewer", "view");
  login("admin", "wrong-password");
  login("nobody", "other-password");
  // Read after all the logins, so that their traces would be in it. Finding the broken file's name
  // first shows that the log was really captured; an empty one would pass the searches below
  // without proving anything.
  std::string log = bus_.output_of("rpcd");
  // The broken rule file is reported, by its path.
  EXPECT_NE(log.find("broken.json"), std::string::npos) << log;
  // Covers the right password, two wrong ones, the session id and the stored hash. "$6$" is how
  // crypt(3) begins a SHA-512 hash, so another user's hash of that kind would be found too.
  for (const std::string &secret :
       {std::string("secret"), std::string("wrong-password"), std::string("other-password"), sid,
        hash_of("secret"), std::string("$6$")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

TEST_F(Session, WithoutRuleFilesNothingIsGranted) {
  std::string empty = bus_.dir() + "/acl-empty";
  std::filesystem::create_directories(empty);
  // A second bus with its own host, beside the fixture's, which still runs with the full rules.
  // Only the rule folder differs between the calls to start_host.
  Bus other;
  start_host(other, empty);
  Reply r = other.call("session", "access",
                       R"({"ubus_rpc_session":")" + std::string(unauth_session) +
                           R"(","object":"session","function":"login"})");
  EXPECT_EQ(r.typed, std::vector<std::string>{access_denied});
  // Without kiv-rpc.json a login grants nothing of kiv-rpc.
  r = other.call("session", "login", R"({"username":"admin","password":"secret"})");
  // Logging in works without any rules, even though "access" has just denied the unauthenticated
  // session that very function: on the bus "access" gives an answer and does not itself hold back
  // the call.
  ASSERT_EQ(r.status, 0);
  r = other.call("session", "access",
                 R"({"ubus_rpc_session":")" + sid_of(r.json[0]) +
                     R"(","object":"kiv-rpc","function":"getBoardJSON"})");
  EXPECT_EQ(r.typed, std::vector<std::string>{access_denied});
}

}  // namespace

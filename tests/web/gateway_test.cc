// ubus-http over HTTP: JSON-RPC calls checked against the host's
// sessions, errors, batches, bounded bodies and timeouts, the page's
// static files, and where it listens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "web_client.h"

using namespace kiv::test;
using namespace webtest;

namespace {

constexpr int gateway_port = 8080;

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    require_sandbox();
    write_fixture(bus_.dir() + "/acl.d");
    // A page's logout and expiry check: its own session only.
    write_file(
        bus_.dir() + "/acl.d/gateway.json",
        R"({"own-session": {"description": "logout", "read": {"ubus": {"session": ["access", "destroy"]}}}})");
    write_file("/etc/board.json",
               R"({"model":{"id":"kiv,demo","name":"KIV Demo"},"hostname":"kiv"})");
    start_host(bus_, bus_.dir() + "/acl.d");
    www_ = bus_.dir() + "/www";
    write_file(www_ + "/index.html", "<!doctype html><title>status</title>\n");
    write_file(www_ + "/app.js", "'use strict';\n");
    write_file(www_ + "/sub/index.html", "sub\n");
    write_file(bus_.dir() + "/secret.txt", "outside the page folder\n");
    std::filesystem::create_symlink(bus_.dir() + "/secret.txt", www_ + "/link.txt");
    write_file(bus_.dir() + "/slow.json",
               R"({"methods":{"wait":{"never":true},"late":{"reply":{"a":1},"delay_ms":200},)"
               R"("several":{"replies":[{"a":1},{"b":[2]},{"c":{"d":"e"}}]},)"
               R"("failing":{"replies":[{"partial":true}],"status":4}}})");
    bus_.start_service("slow", bus_.dir() + "/slow.json", bus_.dir() + "/slow.jsonl");
  }
  void start(const std::vector<std::string> &extra = {}) {
    start_gateway(bus_, gateway_port, www_, extra);
  }

  std::string post(const std::string &body) {
    Http r = http(gateway_port, "POST", "/ubus", body);
    EXPECT_EQ(r.status, 200) << body << "\n" << r.body;
    EXPECT_NE(r.headers.find("content-type: application/json"), std::string::npos) << r.headers;
    return r.body;
  }
  std::string login(const std::string &user, const std::string &password) {
    return sid_of(
        post(rpc_call(unauth_session, "session", "login",
                      R"({"username":")" + user + R"(","password":")" + password + "\"}")));
  }

  Bus bus_;
  std::string www_;
};

std::string error(const std::string &id, int code, const char *message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + message + "\"}}";
}

TEST_F(Gateway, CallsReachTheBusOnlyWhenTheSessionMayMakeThem) {
  start();
  std::string admin = login("admin", "secret");
  std::string guest = login("guest", "guest");
  ASSERT_EQ(admin.size(), 32u);
  ASSERT_EQ(guest.size(), 32u);
  const std::string board = R"({"model":{"id":"kiv,demo","name":"KIV Demo"},"hostname":"kiv"})";
  EXPECT_EQ(post(rpc_call(admin, "kiv-rpc", "getBoardJSON")),
            R"({"jsonrpc":"2.0","id":1,"result":[0,)" + board + "]}");
  // A status without data, and the argument passed on.
  EXPECT_EQ(post(rpc_call(admin, "kiv-rpc", "getDHCPLeases", R"({"family":5})", R"("x")")),
            R"({"jsonrpc":"2.0","id":"x","result":[2]})");
  EXPECT_EQ(post(rpc_call(guest, "kiv-rpc", "getBoardJSON")), error("1", -32002, "Access denied"));
  EXPECT_EQ(post(rpc_call(unauth_session, "kiv-rpc", "getBoardJSON")),
            error("1", -32002, "Access denied"));
  EXPECT_EQ(post(rpc_call("0123456789abcdef0123456789abcdef", "kiv-rpc", "getBoardJSON")),
            error("1", -32002, "Access denied"));
  // A wrong password answers the login's status, no session.
  EXPECT_EQ(post(rpc_call(unauth_session, "session", "login",
                          R"({"username":"admin","password":"nope"})")),
            R"({"jsonrpc":"2.0","id":1,"result":[6]})");
  // Granted, but not on the bus; a method the object lacks is its status.
  EXPECT_EQ(post(rpc_call(admin, "absent", "x")), error("1", -32000, "Object not found"));
  EXPECT_EQ(post(rpc_call(admin, "slow", "nothing")), R"({"jsonrpc":"2.0","id":1,"result":[3]})");
  // Once destroyed, the session grants nothing.
  ASSERT_EQ(bus_.call("session", "destroy", R"({"ubus_rpc_session":")" + admin + R"("})").status,
            0);
  EXPECT_EQ(post(rpc_call(admin, "kiv-rpc", "getBoardJSON")), error("1", -32002, "Access denied"));
}

// The object learns the caller's session from the gateway alone: a client
// cannot name another session, so it acts in its own.
TEST_F(Gateway, CallsCarryTheCallersOwnSession) {
  start();
  std::string admin = login("admin", "secret");
  std::string guest = login("guest", "guest");
  ASSERT_EQ(admin.size(), 32u);
  ASSERT_EQ(guest.size(), 32u);
  EXPECT_EQ(post(rpc_call(admin, "slow", "late", R"({"n":1})")),
            R"({"jsonrpc":"2.0","id":1,"result":[0,{"a":1}]})");
  std::ifstream in(bus_.dir() + "/slow.jsonl");
  std::string line, last;
  while (std::getline(in, line))
    last = line;
  EXPECT_EQ(last, R"({"method":"late","args":{"n":1,"ubus_rpc_session":")" + admin + R"("}})");
  // Arguments that name a session are refused, one's own or another's;
  // access is asked first, so a caller without it is denied instead.
  for (const std::string &named : {guest, admin, std::string(unauth_session)}) {
    EXPECT_EQ(
        post(rpc_call(admin, "session", "destroy", R"({"ubus_rpc_session":")" + named + "\"}")),
        error("1", -32602, "Invalid parameters"))
        << named;
  }
  EXPECT_EQ(post(rpc_call(unauth_session, "session", "destroy",
                          R"({"ubus_rpc_session":")" + guest + "\"}")),
            error("1", -32002, "Access denied"));
  EXPECT_EQ(post(rpc_call(guest, "slow", "late", R"({"ubus_rpc_session":")" + admin + "\"}")),
            error("1", -32002, "Access denied"));
  EXPECT_EQ(post(rpc_call(admin, "session", "access",
                          R"({"scope":"ubus","object":"kiv-rpc","function":"getBoardJSON"})")),
            R"({"jsonrpc":"2.0","id":1,"result":[0,{"access":true}]})");
  // An empty "destroy" ends the caller's own session and no other.
  EXPECT_EQ(post(rpc_call(admin, "session", "destroy")),
            R"({"jsonrpc":"2.0","id":1,"result":[0]})");
  EXPECT_EQ(post(rpc_call(admin, "kiv-rpc", "getBoardJSON")), error("1", -32002, "Access denied"));
  EXPECT_EQ(bus_.call("session", "list", R"({"ubus_rpc_session":")" + guest + R"("})").status, 0);
}

TEST_F(Gateway, ExpiredSessionsAreDenied) {
  start();
  std::string sid =
      sid_of(post(rpc_call(unauth_session, "session", "login",
                           R"({"username":"viewer","password":"view","timeout":1})")));
  EXPECT_NE(post(rpc_call(sid, "kiv-rpc", "getBoardJSON")).find("\"result\":[0,"),
            std::string::npos);
  // Every call renews it: left alone for longer than its timeout, it ends.
  std::string last;
  for (int i = 0; i < 5 && last.find("-32002") == std::string::npos; i++) {
    usleep(1500000);
    last = post(rpc_call(sid, "kiv-rpc", "getBoardJSON"));
  }
  EXPECT_EQ(last, error("1", -32002, "Access denied"));
}

TEST_F(Gateway, RequestErrors) {
  start();
  std::string admin = login("admin", "secret");
  struct Case {
    std::string body, answer;
  } cases[] = {
      {"{", error("null", -32700, "Parse error")},
      {"", error("null", -32700, "Parse error")},
      {R"({"jsonrpc":"2.0","id":1,"method":"exec","params":[]})",
       error("1", -32601, "Method not found")},
      // A pattern that is no text names no object.
      {R"({"jsonrpc":"2.0","id":1,"method":"list","params":[7]})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(post(c.body), c.answer) << c.body;
  // As on the platform, a request without an id is answered too.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"call","params":[")" + admin +
                 R"(","kiv-rpc","getDHCPLeases",{"family":9}]})"),
            R"({"jsonrpc":"2.0","id":null,"result":[2]})");
}

// Where the platform answers a malformed request with -32700, the stand-in
// answers with the code JSON-RPC names for it (no page depends on either).
TEST_F(Gateway, StandInRequestErrorCodes) {
  start();
  std::string admin = login("admin", "secret");
  struct Case {
    std::string body, answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"call"} x)", error("null", -32700, "Parse error")},
      {"[]", error("null", -32600, "Invalid request")},
      {"5", error("null", -32600, "Invalid request")},
      {R"({"id":1,"method":"call","params":[]})", error("1", -32600, "Invalid request")},
      {R"({"jsonrpc":"1.0","id":1,"method":"call","params":[]})",
       error("1", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", error("1", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"call"})",
       error("null", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call"})", error("1", -32602, "Invalid parameters")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{}})",
       error("1", -32602, "Invalid parameters")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":[")" + admin +
           R"(","kiv-rpc","getBoardJSON"]})",
       error("1", -32602, "Invalid parameters")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":[")" + admin +
           R"(","kiv-rpc","getBoardJSON",[]]})",
       error("1", -32602, "Invalid parameters")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":[1,"kiv-rpc","getBoardJSON",{}]})",
       error("1", -32602, "Invalid parameters")},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":[")" + admin +
           R"(",5,"getBoardJSON",{}]})",
       error("1", -32602, "Invalid parameters")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(post(c.body), c.answer) << c.body;
}

TEST_F(Gateway, Batches) {
  start();
  std::string admin = login("admin", "secret");
  std::string batch = "[" + rpc_call(admin, "kiv-rpc", "getDHCPLeases", R"({"family":9})", "1") +
                      "," + rpc_call(unauth_session, "kiv-rpc", "getBoardJSON", "{}", "2") + ",7," +
                      R"({"jsonrpc":"2.0","method":"call","params":[")" + admin +
                      R"(","slow","late",{}]},)" +
                      rpc_call(admin, "slow", "late", "{}", R"("last")") + "]";
  EXPECT_EQ(post(batch),
            "["
            R"({"jsonrpc":"2.0","id":1,"result":[2]},)" +
                error("2", -32002, "Access denied") + "," +
                // the stand-in names a malformed element as JSON-RPC does
                (platform_run() ? error("null", -32700, "Parse error")
                                : error("null", -32600, "Invalid request")) +
                "," + R"({"jsonrpc":"2.0","id":null,"result":[0,{"a":1}]},)" +
                R"({"jsonrpc":"2.0","id":"last","result":[0,{"a":1}]}])");
  EXPECT_EQ(post(R"([{"jsonrpc":"2.0","method":"list","params":["absent"]}])"),
            R"([{"jsonrpc":"2.0","id":null,"result":{}}])");
}

// As the platform: "list" takes object patterns and needs no session.
TEST_F(Gateway, ListAnswersSignaturesOfTheObjectsPatternsMatch) {
  start();
  write_file(bus_.dir() + "/net.json", R"({"methods":{"status":{"reply":{}}}})");
  bus_.start_service("network.wireless", bus_.dir() + "/net.json");
  bus_.start_service("network.rrdns", bus_.dir() + "/net.json");
  auto list = [&](const std::string &params) {
    return post(R"({"jsonrpc":"2.0","id":1,"method":"list")" +
                (params.empty() ? "" : R"(,"params":)" + params) + "}");
  };
  const std::string kiv =
      R"("kiv-rpc":{"getNetworkDevices":{},"getWirelessDevices":{},"getHostHints":{},"getDUIDHints":{},)"
      R"("getBoardJSON":{},"getDSLStatus":{},"getDHCPLeases":{"family":"number"}})";
  const std::string fixture = R"({"status":{}})";
  struct Case {
    std::string params, result;
  } cases[] = {
      {R"(["kiv-rpc"])", "{" + kiv + "}"},
      {R"(["network.*"])",
       R"({"network.rrdns":)" + fixture + R"(,"network.wireless":)" + fixture + "}"},
      {R"(["network.wireless","kiv-rpc"])", R"({"network.wireless":)" + fixture + "," + kiv + "}"},
      // A session id is a pattern like any other, and names no object.
      {R"(["0123456789abcdef0123456789abcdef","absent","kiv-rpc*"])", "{" + kiv + "}"},
      {"[]", "{}"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(list(c.params), R"({"jsonrpc":"2.0","id":1,"result":)" + c.result + "}") << c.params;
  // Without patterns, the names of every object.
  for (const std::string &params : {std::string(), std::string("{}"), std::string(R"("x")")}) {
    std::string names = list(params);
    EXPECT_EQ(names.rfind(R"({"jsonrpc":"2.0","id":1,"result":[")", 0), 0u) << names;
    for (const char *name : {R"("kiv-rpc")", R"("session")", R"("network.rrdns")", R"("slow")"})
      EXPECT_NE(names.find(name), std::string::npos) << params << " " << names;
  }
}

// The merged answer of several data replies; objects looked up before
// access is asked, so an unknown object is "not found" for anyone.
TEST_F(Gateway, AnswersAsThePlatformDoes) {
  start({"-t", "1"});
  std::string guest = login("guest", "guest");
  std::string admin = login("admin", "secret");
  struct Case {
    std::string sid, object, method, answer;
  } cases[] = {
      {admin, "slow", "several",
       R"({"jsonrpc":"2.0","id":1,"result":[0,{"a":1,"b":[2],"c":{"d":"e"}}]})"},
      {admin, "slow", "failing", R"({"jsonrpc":"2.0","id":1,"result":[4,{"partial":true}]})"},
      {guest, "absent", "x", error("1", -32000, "Object not found")},
      {unauth_session, "absent", "x", error("1", -32000, "Object not found")},
      {guest, "slow", "several", error("1", -32002, "Access denied")},
      {admin, "slow", "wait", error("1", -32003, "ubus request timed out")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(post(rpc_call(c.sid, c.object, c.method)), c.answer) << c.object << "." << c.method;
}

// POST /ubus/ as /ubus; OPTIONS answers a preflight; the platform's
// /ubus/call/ and /ubus/list/ are left out.
TEST_F(Gateway, ServesTheBusPathsOfThePlatform) {
  start();
  std::string call = rpc_call(unauth_session, "session", "access", "{}");
  Http r = http(gateway_port, "POST", "/ubus/", call);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(R"({"jsonrpc":"2.0","id":1,"result":[)", 0), 0u) << r.body;
  r = http(gateway_port, "POST", "/ubus?x=1", call);
  EXPECT_EQ(r.status, 200);
  r = http(gateway_port, "OPTIONS", "/ubus", "",
           "Origin: http://router\r\nAccess-Control-Request-Method: POST\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("content-type: application/json"), std::string::npos) << r.headers;
  EXPECT_NE(r.headers.find("content-length: 0"), std::string::npos) << r.headers;
  // Cross-origin headers only with -X, as the platform.
  EXPECT_EQ(r.headers.find("access-control-"), std::string::npos) << r.headers;
  // The platform serves these; no page here uses them, so the stand-in
  // leaves them out (HACKING says so).
  if (platform_run())
    return;
  for (const char *path : {"/ubus/call/session", "/ubus/list", "/ubus/list/session", "/ubus/x"}) {
    EXPECT_EQ(http(gateway_port, "POST", path, call).status, 404) << path;
    EXPECT_EQ(http(gateway_port, "GET", path).status, 404) << path;
  }
  EXPECT_EQ(http(gateway_port, "PUT", "/ubus", call).status, 400);
}

TEST_F(Gateway, CrossOriginHeadersWithX) {
  start({"-X"});
  Http r = http(gateway_port, "OPTIONS", "/ubus", "",
                "Origin: http://router\r\nAccess-Control-Request-Method: POST\r\n"
                "Access-Control-Request-Headers: content-type\r\n");
  EXPECT_EQ(r.status, 200);
  for (const char *h : {"access-control-allow-origin: http://router\r\n",
                        "access-control-allow-headers: content-type\r\n",
                        "access-control-allow-methods: get, post, options\r\n",
                        "access-control-allow-credentials: true\r\n"})
    EXPECT_NE((r.headers + "\r\n").find(h), std::string::npos) << h << r.headers;
  r = http(gateway_port, "OPTIONS", "/ubus", "",
           "Origin: http://router\r\nAccess-Control-Request-Method: DELETE\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("access-control-"), std::string::npos) << r.headers;
  r = http(gateway_port, "POST", "/ubus", rpc_call(unauth_session, "session", "access"),
           "Origin: http://router\r\n");
  EXPECT_NE(r.headers.find("access-control-allow-origin: http://router"), std::string::npos);
}

TEST_F(Gateway, BodiesAreBoundedAsOnThePlatform) {
  start();
  std::string admin = login("admin", "secret");
  std::string call = rpc_call(admin, "kiv-rpc", "getDHCPLeases", R"({"family":9})");
  std::string padded = call + std::string(65536 - call.size(), ' ');
  if (platform_run()) {
    // The platform refuses a body past 64 KiB as unparsable; it takes
    // nothing after a whole request, so padding is no test there.
    Http r = http(gateway_port, "POST", "/ubus", "[" + padded + "]");
    EXPECT_EQ(r.body, error("null", -32700, "Parse error"));
    EXPECT_EQ(post(call), R"({"jsonrpc":"2.0","id":1,"result":[2]})");
    return;
  }
  // Padded to the limit exactly (64 KiB), a request is still taken.
  EXPECT_EQ(post(padded), R"({"jsonrpc":"2.0","id":1,"result":[2]})");
  // One byte more is refused, announced or not: the stand-in says so with
  // 413 and the code JSON-RPC names.
  Http r = http(gateway_port, "POST", "/ubus", padded + " ");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, error("null", -32600, "Invalid request"));
  std::string chunked =
      "POST /ubus HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; i++)
    chunked += "8001\r\n" + std::string(0x8001, ' ') + "\r\n";
  r = http_raw(gateway_port, chunked + "0\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  // The gateway goes on serving.
  EXPECT_EQ(post(call), R"({"jsonrpc":"2.0","id":1,"result":[2]})");
}

TEST_F(Gateway, BusCallsAreBoundedByTheTimeout) {
  start({"-t", "1"});
  std::string admin = login("admin", "secret");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post(rpc_call(admin, "slow", "wait")), error("1", -32003, "ubus request timed out"));
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 5000);
  // Other clients are served while a call waits.
  EXPECT_EQ(post(rpc_call(admin, "slow", "late")),
            R"({"jsonrpc":"2.0","id":1,"result":[0,{"a":1}]})");
}

// The stand-in's own ways, which the platform's uhttpd need not share:
// its exit on SIGTERM, its rules for static files, its -l option.
TEST_F(Gateway, StandInStopsCleanlyWithACallInFlight) {
  start();
  std::string admin = login("admin", "secret");
  Http r;
  r.status = -1;
  std::thread client(
      [&] { r = http(gateway_port, "POST", "/ubus", rpc_call(admin, "slow", "wait")); });
  // Once the call has reached the object, the gateway is told to stop.
  auto reached = [&] {
    std::ifstream in(bus_.dir() + "/slow.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("\"wait\"") != std::string::npos;
  };
  for (int i = 0; i < 500 && !reached(); i++)
    usleep(10000);
  ASSERT_TRUE(reached());
  std::string ss = sh_out("ss -Hltnp 'sport = :8080'");
  size_t at = ss.find("pid=");
  ASSERT_NE(at, std::string::npos) << ss;
  pid_t pid = std::atoi(ss.c_str() + at + 4);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  client.join();
  // Until it has ended (a zombie for the Bus to reap), lest the Bus's own
  // SIGTERM find it halfway through its teardown.
  auto state = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 'X' : stat[paren + 2];
  };
  for (int i = 0; i < 500 && state() != 'Z' && state() != 'X'; i++)
    usleep(10000);
  // The connection closes unanswered; the Bus checks that the gateway
  // exited with status 0 (and, in the sanitizer build, cleanly).
  EXPECT_EQ(r.status, 0);
}

TEST_F(Gateway, StandInStaticFilesStayInsideTheirFolder) {
  start();
  Http r = http(gateway_port, "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<!doctype html><title>status</title>\n");
  EXPECT_NE(r.headers.find("content-type: text/html"), std::string::npos);
  EXPECT_NE(r.headers.find("content-security-policy: default-src 'self'"), std::string::npos);
  r = http(gateway_port, "GET", "/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("content-type: text/javascript"), std::string::npos);
  EXPECT_EQ(http(gateway_port, "GET", "/sub/").body, "sub\n");
  EXPECT_EQ(http(gateway_port, "HEAD", "/app.js").status, 200);
  for (const char *path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                           "/sub/%2E%2E/%2e%2e/secret.txt", "/link.txt", "/missing", "/sub",
                           "/..%2fsecret.txt", "/.%2e/secret.txt"}) {
    r = http(gateway_port, "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
  }
  EXPECT_EQ(http(gateway_port, "POST", "/", "x").status, 405);
  EXPECT_EQ(http(gateway_port, "GET", "/ubus").status, 404);
}

TEST_F(Gateway, StandInListensOnLoopbackUnlessToldOtherwise) {
  start();
  std::string listening = sh_out("ss -Hltn 'sport = :8080'");
  EXPECT_NE(listening.find("127.0.0.1:8080"), std::string::npos) << listening;
  EXPECT_EQ(listening.find("0.0.0.0:8080"), std::string::npos) << listening;
  bus_.start_daemon("ubus-http",
                    {paths::gateway(), "-s", bus_.socket(), "-d", www_, "-p", "8081", "-l", "::1"});
  bus_.wait_output("ubus-http", "listening on ::1 port 8081");
  listening = sh_out("ss -Hltn 'sport = :8081'");
  EXPECT_NE(listening.find("[::1]:8081"), std::string::npos) << listening;
}

}  // namespace

// ubus-http under abuse from one client: framing it refuses at once,
// files it will not serve, answers that stay valid JSON, clients that
// half-close, a stalled bus, and connections held to keep others out.
// The memory and time figures of the same attacks: bench/gateway.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "web_client.h"

using namespace kiv::test;
using namespace webtest;

namespace {

constexpr int port = 8080;
// Long enough for any answer here; a gateway that waits on the client or
// the bus instead gives nothing within it.
constexpr int answer_ms = 5000;

class GatewayAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    require_sandbox();
    write_fixture(bus_.dir() + "/acl.d");
    start_host(bus_, bus_.dir() + "/acl.d");
    www_ = bus_.dir() + "/www";
    write_file(www_ + "/index.html", "<!doctype html><title>status</title>\n");
    write_file(www_ + "/.hidden", "a dotfile\n");
    write_file(www_ + "/sub/.git/config", "[core]\n");
    ASSERT_EQ(mkfifo((www_ + "/fifo").c_str(), 0644), 0);
    write_file(
        bus_.dir() + "/slow.json",
        R"({"methods":{"late":{"reply":{"a":1},"delay_ms":300},"inf":{"reply":{"big":1e400}}}})");
    if (with_service())
      bus_.start_service("slow", bus_.dir() + "/slow.json");
  }
  // A fixture service leaves with its bus daemon.
  virtual bool with_service() const { return true; }
  void start(const std::vector<std::string> &extra = {}) { start_gateway(bus_, port, www_, extra); }
  std::string login(const std::string &user, const std::string &password) {
    return sid_of(http(port, "POST", "/ubus",
                       rpc_call(unauth_session, "session", "login",
                                R"({"username":")" + user + R"(","password":")" + password + "\"}"))
                      .body);
  }
  void expect_page() {
    std::string r =
        http_exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", answer_ms);
    EXPECT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << r;
    EXPECT_NE(r.find("<title>status</title>"), std::string::npos) << r;
  }

  Bus bus_;
  std::string www_;
};

std::string post_head(size_t length, const std::string &extra = "") {
  return "POST /ubus HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

// A batch of list requests as large as fits in size bytes.
std::string list_batch(size_t size) {
  const std::string el = R"({"jsonrpc":"2.0","id":1,"method":"list","params":["*"]})";
  std::string b = "[" + el;
  while (b.size() + el.size() + 2 <= size)
    b += "," + el;
  return b + "]";
}

// Each refused, or served as the platform serves it, at once and with the
// headers every answer carries.
TEST_F(GatewayAbuse, RequestsAnsweredAtOnce) {
  start();
  std::string call = rpc_call(unauth_session, "session", "access", "{}");
  std::string patterns = R"({"jsonrpc":"2.0","id":1,"method":"list","params":["*")";
  for (int i = 1; i < 262119; i++)
    patterns += R"(,"*")";
  patterns += "]}";
  std::string batch = list_batch(1 << 20);
  struct Case {
    const char *what;
    std::string request;
    std::string starts, lacks;
  } cases[] = {
      {"a body that will be refused gets no 100 Continue",
       post_head(99999999, "Expect: 100-continue\r\n"), "HTTP/1.1 413 ", "100 Continue"},
      {"a huge declared length with no body", post_head(99999999), "HTTP/1.1 413 ", ""},
      {"two different lengths",
       post_head(call.size(), "Content-Length: " + std::to_string(call.size() + 1) + "\r\n") + call,
       "HTTP/1.1 400 ", ""},
      {"a body that will be taken gets its 100 Continue",
       post_head(call.size(), "Expect: 100-continue\r\n") + call,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 ", ""},
      {"a 1 MiB batch", post_head(batch.size()) + batch, "HTTP/1.1 413 ", ""},
      {"262,119 list patterns", post_head(patterns.size()) + patterns, "HTTP/1.1 413 ", ""},
      {"a FIFO in the page folder", "GET /fifo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 ", ""},
      {"a dotfile", "GET /.hidden HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 ", "dotfile"},
      {"a dot folder", "GET /sub/.git/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 ", "core"},
      {"a method files do not take",
       "DELETE /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 ", ""},
  };
  for (const auto &c : cases) {
    std::string r = http_exchange(port, c.request, answer_ms);
    EXPECT_EQ(r.rfind(c.starts, 0), 0u) << c.what << "\n" << r.substr(0, 400);
    if (!c.lacks.empty()) {
      EXPECT_EQ(r.find(c.lacks), std::string::npos) << c.what << "\n" << r.substr(0, 400);
    }
    EXPECT_NE(r.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.what;
    EXPECT_NE(r.find("\r\nContent-Security-Policy: default-src 'self'"), std::string::npos)
        << c.what;
  }
  expect_page();
}

// The largest batch's answer waits for its reader, a piece at a time,
// while other clients are served; read late, it is whole.
TEST_F(GatewayAbuse, BigAnswersWaitForTheirReader) {
  start();
  std::string batch = list_batch(65536);
  size_t elements = 0;
  for (size_t at = 0; (at = batch.find("\"method\"", at)) != std::string::npos; at++)
    elements++;
  std::vector<int> idle;
  for (int i = 0; i < 3; i++) {
    int fd = http_connect(port);
    ASSERT_GE(fd, 0);
    std::string req = post_head(batch.size()) + batch;
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    idle.push_back(fd);
  }
  expect_page();
  std::string r = http(port, "POST", "/ubus", rpc_call(unauth_session, "session", "access")).body;
  EXPECT_EQ(r.rfind(R"({"jsonrpc":"2.0","id":1,"result":)", 0), 0u) << r;
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = ::recv(idle[0], buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<size_t>(n));
  size_t body = in.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << in.size() << " " << in.substr(0, 300) << bus_.logs();
  std::string json = dechunk(in.substr(body + 4));
  size_t answers = 0;
  for (size_t at = 0; (at = json.find("\"jsonrpc\"", at)) != std::string::npos; at++)
    answers++;
  EXPECT_EQ(answers, elements);
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(json.substr(json.size() - 3), "}}]");
  for (int fd : idle)
    ::close(fd);
}

// A number JSON cannot carry fails the call; bytes that are not UTF-8
// become U+FFFD, so that strict parsers take the answer.
TEST_F(GatewayAbuse, AnswersStayValidJson) {
  write_file("/etc/board.json", R"({"model":{"id":"kiv,demo","name":"KIV"},"big":1e400})");
  write_file("/etc/config/dhcp",
             "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n\nconfig dhcp 'lan'\n"
             "\toption interface 'lan'\n");
  write_file("/tmp/dhcp.leases", std::to_string(time(nullptr) + 3600) +
                                     " aa:bb:cc:dd:ee:01 192.168.1.101 caf\xff\xfe 01:aa\n");
  start();
  std::string admin = login("admin", "secret");
  ASSERT_EQ(admin.size(), 32u);
  // The plugin refuses the board's number itself; a number JSON cannot
  // carry that another object answers is the gateway's to refuse.
  std::string board = http(port, "POST", "/ubus", rpc_call(admin, "kiv-rpc", "getBoardJSON")).body;
  EXPECT_EQ(board, R"({"jsonrpc":"2.0","id":1,"result":[9]})");
  std::string inf = http(port, "POST", "/ubus", rpc_call(admin, "slow", "inf")).body;
  EXPECT_EQ(inf, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})");
  std::string leases =
      http(port, "POST", "/ubus", rpc_call(admin, "kiv-rpc", "getDHCPLeases", R"({"family":4})"))
          .body;
  EXPECT_NE(leases.find("\"hostname\":\"caf\xef\xbf\xbd\xef\xbf\xbd\""), std::string::npos)
      << leases;
  EXPECT_EQ(leases.find('\xff'), std::string::npos) << leases;
}

// A batch is parsed element by element from its text: blanks, and
// commas and brackets inside strings and nested values, end no element.
TEST_F(GatewayAbuse, BatchElementsAreFoundInTheirText) {
  start();
  std::string admin = login("admin", "secret");
  ASSERT_EQ(admin.size(), 32u);
  std::string body =
      " [\r\n 7 ,\tnull, \"],\" ,\n" +
      rpc_call(admin, "slow", "late", R"({"x":[1,{"y":"],["}],"z":"\"]"})", R"("a,]")") +
      " , [ ] ,{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"list\"}\n]\n";
  const std::string invalid =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})";
  EXPECT_EQ(http(port, "POST", "/ubus", body).body,
            "[" + invalid + "," + invalid + "," + invalid + "," +
                R"({"jsonrpc":"2.0","id":"a,]","result":[0,{"a":1}]},)" + invalid + "," + invalid +
                "]");
}

// A client that shuts down its sending side after the request (as
// nc -N does) still gets the answer, another connection open or not.
TEST_F(GatewayAbuse, HalfClosedClientsAreAnswered) {
  start();
  std::string admin = login("admin", "secret");
  int other = http_connect(port);
  ASSERT_GE(other, 0);
  std::string call = rpc_call(admin, "slow", "late");
  struct Case {
    const char *what;
    std::string request, answer;
  } cases[] = {
      {"a file", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "<title>status</title>"},
      {"a call that takes its time", post_head(call.size()) + call, R"("result":[0,{"a":1}])"},
  };
  for (const auto &c : cases) {
    std::string r = http_exchange(port, c.request, answer_ms, true);
    EXPECT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << c.what << "\n" << r;
    EXPECT_NE(r.find(c.answer), std::string::npos) << c.what << "\n" << r;
  }
  ::close(other);
}

// Requests sent one after another before a half-close are all answered,
// each in turn, however long the one before takes.
TEST_F(GatewayAbuse, PipelinedRequestsBeforeAHalfCloseAreAllAnswered) {
  for (const char *name : {"a", "b", "c"})
    write_file(www_ + "/" + name + ".txt", std::string("file ") + name + "\n");
  start();
  std::string admin = login("admin", "secret");
  ASSERT_EQ(admin.size(), 32u);
  auto get = [](const char *path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  };
  auto post = [](const std::string &body) {
    return "POST /ubus HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char *what;
    std::string request;
    std::vector<std::string> answers;  // in this order
  } cases[] = {
      {"three files",
       get("/a.txt") + get("/b.txt") + get("/c.txt"),
       {"file a", "file b", "file c"}},
      {"two calls, the first one slow",
       post(rpc_call(admin, "slow", "late", "{}", "1")) +
           post(rpc_call(unauth_session, "session", "access", "{}", "2")),
       {R"({"jsonrpc":"2.0","id":1,"result":[0,{"a":1}]})",
        R"({"jsonrpc":"2.0","id":2,"result":)"}},
      {"a file after a call",
       post(rpc_call(admin, "slow", "late")) + get("/a.txt"),
       {R"("result":[0,{"a":1}])", "file a"}},
  };
  for (const auto &c : cases) {
    std::string r = http_exchange(port, c.request, answer_ms, true);
    size_t at = 0;
    for (const std::string &a : c.answers) {
      size_t found = r.find(a, at);
      ASSERT_NE(found, std::string::npos) << c.what << ": no " << a << " after byte " << at << "\n"
                                          << r;
      at = found + a.size();
    }
    size_t heads = 0;
    for (size_t h = 0; (h = r.find("HTTP/1.1 200 ", h)) != std::string::npos; h++)
      heads++;
    EXPECT_EQ(heads, c.answers.size()) << c.what << "\n" << r;
  }
}

// Clients that never read the answers of their batches keep no one out:
// past the limit the one that has waited longest for its client to read
// goes, and a fresh client is served.
TEST_F(GatewayAbuse, ClientsThatNeverReadKeepNoOneOut) {
  // About 1 MB of answer to each batch.
  write_file("/etc/board.json", R"({"model":{"id":"kiv,demo","name":"KIV"},"note":")" +
                                    std::string(1800, 'x') + "\"}");
  // Send buffers of a router's size in the sandbox's own network: the
  // kernel cannot take the answers off the gateway's hands, they wait in
  // it for a read that never comes.
  ASSERT_EQ(sh("echo 4096 16384 65536 > /proc/sys/net/ipv4/tcp_wmem"), 0);
  start();
  std::string admin = login("admin", "secret");
  ASSERT_EQ(admin.size(), 32u);
  const std::string el = rpc_call(admin, "kiv-rpc", "getBoardJSON");
  std::string batch = "[" + el;
  while (batch.size() + el.size() + 2 <= 65536)
    batch += "," + el;
  batch += "]";
  std::string req = post_head(batch.size()) + batch;
  std::vector<int> held;
  for (int i = 0; i < 110; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    held.push_back(fd);
  }
  // The held clients' buffers fill with answers they do not read (the
  // first ten made room for the last): the gateway is busy with them.
  int busy = 0;
  for (int fd : held) {
    int queued = 0;
    for (int i = 0; i < answer_ms / 10 && queued < 4096; i++) {
      char c;
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if ((n < 0 && errno != EAGAIN) || n == 0 || ::ioctl(fd, FIONREAD, &queued) != 0)
        break;  // closed to make room
      if (queued < 4096)
        usleep(10000);
    }
    busy += queued >= 4096;
  }
  EXPECT_GE(busy, 90);
  for (int i = 0; i < 4; i++) {
    expect_page();
    EXPECT_NE(http(port, "POST", "/ubus", el).body.find(R"("result":[0,{"model")"),
              std::string::npos);
  }
  for (int fd : held)
    ::close(fd);
}

// Held connections do not keep a new client out: past the limit the one
// that has waited longest on its client goes.
TEST_F(GatewayAbuse, NewClientsGetInPastHeldConnections) {
  start();
  struct Case {
    const char *what;
    std::string sent;
    size_t count;
  } cases[] = {
      {"slow senders, one header byte so far", "GET / HTTP/1.1\r\nX", 150},
      {"idle kept-alive connections", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 300},
  };
  for (const auto &c : cases) {
    std::vector<int> held;
    for (size_t i = 0; i < c.count; i++) {
      int fd = http_connect(port);
      ASSERT_GE(fd, 0) << c.what;
      ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.sent.size()));
      held.push_back(fd);
    }
    expect_page();
    std::string r = http(port, "POST", "/ubus", rpc_call(unauth_session, "session", "access")).body;
    EXPECT_EQ(r.rfind(R"({"jsonrpc":"2.0","id":1,"result":)", 0), 0u) << c.what << r;
    for (int fd : held)
      ::close(fd);
  }
}

// A head that trickles in, a byte at a time, is cut off at its deadline
// (10 s), however often a byte comes.
TEST_F(GatewayAbuse, TricklingHeadsAreCutOff) {
  start();
  int fd = http_connect(port);
  ASSERT_GE(fd, 0);
  const std::string head = "GET / HTTP/1.1\r\nX-Trickle: " + std::string(100, 'x');
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; i++) {
    if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1)
      break;
    char c;
    // A byte every 200 ms: a deadline that restarts with each never ends.
    for (int k = 0; k < 20 && !closed; k++) {
      usleep(10000);
      closed = ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
  }
  EXPECT_TRUE(closed);
  ::close(fd);
  expect_page();
}

// A stopped bus daemon delays only the calls that need it, and those
// answer "timed out", not "Access denied" (which a page takes for an
// expired session).
TEST_F(GatewayAbuse, StalledBusDelaysOnlyTheBus) {
  start({"-t", "2"});
  std::string admin = login("admin", "secret");
  ASSERT_EQ(admin.size(), 32u);
  pid_t ubusd = bus_.ubusd_pid();
  ASSERT_GT(ubusd, 0);
  ASSERT_EQ(::kill(ubusd, SIGSTOP), 0);
  std::string stalled;
  std::thread caller([&] {
    stalled = http(port, "POST", "/ubus", rpc_call(admin, "kiv-rpc", "getBoardJSON")).body;
  });
  usleep(200000);
  expect_page();
  caller.join();
  ::kill(ubusd, SIGCONT);
  EXPECT_EQ(
      stalled,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"ubus request timed out"}})");
  // Back on its feet, the bus serves again.
  EXPECT_EQ(http(port, "POST", "/ubus", rpc_call(admin, "slow", "late")).body,
            R"({"jsonrpc":"2.0","id":1,"result":[0,{"a":1}]})");
}

class GatewayBusRestart : public GatewayAbuse {
  bool with_service() const override { return false; }
};

// A bus daemon that restarts: lookups and calls come back with it.
TEST_F(GatewayBusRestart, LookupsAndCallsComeBack) {
  start();
  std::string call = rpc_call(unauth_session, "session", "access");
  const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":)";
  EXPECT_EQ(http(port, "POST", "/ubus", call).body.rfind(ok, 0), 0u);
  bus_.restart_ubusd();
  bus_.wait_object("session");
  std::string r;
  for (int i = 0; i < 100 && r.rfind(ok, 0) != 0; i++) {
    usleep(100000);
    r = http(port, "POST", "/ubus", call).body;
  }
  EXPECT_EQ(r.rfind(ok, 0), 0u) << r;
}

}  // namespace

// ubusd with many clients, with clients that break the framing, across a
// restart, and its listings through the library and the ubus command.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>
#include <stdio.h>

#include "bus_test.h"
#include "wire.h"

namespace bus_test {
namespace {

class Daemon : public BusTest {};

// 100 processes call at once; each gets its own answer, once.
TEST_F(Daemon, HundredClientsCallingAtOnce) {
  start_peer("peer");
  constexpr int clients = 100;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; i++) {
    pids.push_back(fork_client([&, i] {
      close(go[1]);
      struct ubus_context *c = ubus_connect(bus.socket().c_str());
      if (!c)
        return 10;
      uint32_t id;
      if (ubus_lookup_id(c, "peer", &id) != 0)
        return 11;
      char byte;
      if (read(go[0], &byte, 1) != 0)  // until the parent closes its end
        return 12;
      struct Seen {
        int n = 0;
        std::string json;
      } seen;
      Msg args;
      args.i32("client", i).i32("delay_ms", i % 7);
      int ret = ubus_invoke(
          c, id, "defer", args.head(),
          [](struct ubus_request *req, int, struct blob_attr *msg) {
            auto *s = static_cast<Seen *>(req->priv);
            s->n++;
            s->json = kiv::test::compact_json(msg);
          },
          &seen, 20000);
      ubus_free(c);
      std::string want = "{\"client\":" + std::to_string(i) +
                         ",\"delay_ms\":" + std::to_string(i % 7) + ",\"deferred\":true}";
      if (ret != 0)
        return 13;
      return seen.n == 1 && seen.json == want ? 0 : 14;
    }));
  }
  close(go[0]);
  close(go[1]);
  int failed = 0;
  for (pid_t pid : pids) {
    int rc = wait_client(pid);
    if (rc != 0) {
      failed++;
      ADD_FAILURE() << "client " << pid << " ended with " << rc;
    }
  }
  EXPECT_EQ(failed, 0);
  Result r = call("peer", "count");
  EXPECT_EQ(r.data, std::vector<std::string>{"{\"calls\":" + std::to_string(clients) + "}"});
}

int raw_connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the daemon closed fd (after its greeting) within 5 s.
bool closed_by_daemon(int fd) {
  char buf[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
      return false;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n == 0 || (n < 0 && errno == ECONNRESET))
      return true;
    if (n < 0)
      return false;
  }
}

std::string frame(uint8_t type, uint32_t seq, const std::string &payload, uint32_t len_field) {
  ubus_wire::hdr h = {};
  h.len = len_field;
  h.type = type;
  h.seq = seq;
  std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
  return out + payload;
}

std::string frame(uint8_t type, const std::string &payload) {
  return frame(type, 1, payload, static_cast<uint32_t>(payload.size()));
}

std::string attr(uint32_t id, const std::string &value, uint32_t len_field) {
  ubus_wire::attr_hdr ah = {id, len_field};
  std::string out(reinterpret_cast<const char *>(&ah), sizeof(ah));
  out += value;
  out.resize((out.size() + 3) & ~size_t(3), '\0');
  return out;
}

std::string attr(uint32_t id, const std::string &value) {
  return attr(id, value, static_cast<uint32_t>(value.size()));
}

std::string u32(uint32_t v) {
  return std::string(reinterpret_cast<const char *>(&v), 4);
}

// Clients that send what is not a frame, or die in the middle of one, are
// dropped; the daemon, its objects and the other clients go on.
TEST_F(Daemon, ClientsSendingGarbageAreDropped) {
  start_peer("peer");
  std::string path = std::string("peer") + '\0';
  struct Case {
    const char *what;
    std::string bytes;
    bool then_close;  // the client goes away itself, mid-frame
  } cases[] = {
      {"random bytes", std::string("\xde\xad\xbe\xef garbage garbage garbage garbage", 36), false},
      {"one byte beyond the message limit",
       frame(UBUS_MSG_LOOKUP, 1, "", ubus_wire::max_payload + 1), false},
      {"unknown type", frame(200, ""), false},
      {"greeting from a client", frame(UBUS_MSG_HELLO, ""), false},
      {"attribute past the end", frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, path, 100)), false},
      {"unknown attribute", frame(UBUS_MSG_LOOKUP, attr(99, "x")), false},
      {"string without nul", frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, "peer")), false},
      {"integer of 3 bytes", frame(UBUS_MSG_INVOKE, attr(UBUS_ATTR_OBJID, "abc")), false},
      {"repeated attribute",
       frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, path) + attr(UBUS_ATTR_OBJPATH, path)),
       false},
      {"call without method", frame(UBUS_MSG_INVOKE, attr(UBUS_ATTR_OBJID, u32(id_of("peer")))),
       false},
      {"dies inside the header", frame(UBUS_MSG_LOOKUP, "").substr(0, 7), true},
      {"dies inside the payload", frame(UBUS_MSG_LOOKUP, 1, "", 1000) + std::string(200, 'a'),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Msg slow;
    slow.i32("delay_ms", 100);
    int fd = raw_connect(bus.socket());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    if (c.then_close)
      close(fd);
    else
      EXPECT_TRUE(closed_by_daemon(fd));
    if (!c.then_close)
      close(fd);
    Result r = call("peer", "defer", slow.head());
    EXPECT_EQ(r.status, UBUS_STATUS_OK);
    EXPECT_EQ(r.data.size(), 1u);
  }
  Result r = call("peer", "count");
  EXPECT_EQ(r.data, std::vector<std::string>{"{\"calls\":12}"});
}

std::string flatten(ubus_wire::builder &b) {
  std::string out;
  for (int i = 0; i < b.niov(); i++)
    out.append(static_cast<const char *>(b.iov()[i].iov_base), b.iov()[i].iov_len);
  return out;
}

bool read_exact(int fd, void *p, size_t n) {
  auto *c = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r <= 0)
      return false;
    c += r;
    n -= r;
  }
  return true;
}

// A client that asks for 800 KiB and does not read them holds up nobody;
// when it reads at last, everything is there, in order.
TEST_F(Daemon, SlowReaderBlocksNobody) {
  start_peer("peer");
  constexpr int calls = 4, size = 200 * 1024;
  int fd = raw_connect(bus.socket());
  ASSERT_GE(fd, 0);
  ubus_wire::hdr hello;
  ASSERT_TRUE(read_exact(fd, &hello, sizeof(hello)));
  Msg args;
  args.i32("size", size);
  uint32_t id = id_of("peer");
  for (uint32_t seq = 1; seq <= calls; seq++) {
    ubus_wire::builder b(UBUS_MSG_INVOKE, seq, id);
    b.add_u32(UBUS_ATTR_OBJID, id);
    b.add_str(UBUS_ATTR_METHOD, "big");
    b.add(UBUS_ATTR_DATA, args.head(), static_cast<uint32_t>(blob_raw_len(args.head())));
    std::string bytes = flatten(b);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The peer has answered all four once it answers a call made after them.
  for (int i = 0; i < 20; i++) {
    Result r = call("peer", "echo", Msg().i32("i", i).head());
    ASSERT_EQ(r.status, UBUS_STATUS_OK);
    ASSERT_EQ(r.data, std::vector<std::string>{"{\"i\":" + std::to_string(i) + "}"});
  }
  EXPECT_EQ(call("peer", "count").data, std::vector<std::string>{"{\"calls\":24}"});
  std::vector<std::string> seen;
  for (int i = 0; i < 2 * calls; i++) {
    ubus_wire::hdr h;
    ASSERT_TRUE(read_exact(fd, &h, sizeof(h)));
    std::string payload(h.len, '\0');
    ASSERT_TRUE(read_exact(fd, payload.data(), payload.size()));
    seen.push_back(std::to_string(h.type) + "/" + std::to_string(h.seq) +
                   (h.len > size ? " big" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2/1 big", "1/1", "2/2 big", "1/2", "2/3 big", "1/3",
                                            "2/4 big", "1/4"}));
  close(fd);
}

// Whether all of b went out: a daemon that drops the client stops taking it.
bool send_frame(int fd, ubus_wire::builder &b) {
  std::string bytes = flatten(b);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w <= 0)
      return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

long rss_kib(pid_t pid) {
  std::string s =
      kiv::test::sh_out("awk '/^VmRSS:/ {print $2}' /proc/" + std::to_string(pid) + "/status");
  return s.empty() ? -1 : std::stol(s);
}

// Messages up to the limit pass, and a client that sends one byte more is
// disconnected: as on the platform the limit bounds what follows the
// 8-byte header, so a frame of the limit and its header is answered, a
// larger one ends the connection, and a callee whose reply is too large
// loses the bus (its caller is not told, and times out).
TEST_F(Daemon, MessageLimitIsTheBuildsSetting) {
  start_peer("peer");
  std::string path_at_limit(ubus_wire::max_msglen - sizeof(ubus_wire::attr_hdr) - 1, 'p');
  for (bool over : {false, true}) {
    SCOPED_TRACE(over ? "over" : "at the limit");
    int fd = raw_connect(bus.socket());
    ASSERT_GE(fd, 0);
    ubus_wire::hdr hello;
    ASSERT_TRUE(read_exact(fd, &hello, sizeof(hello)));
    std::string path = path_at_limit + (over ? "pppp" : "");
    ubus_wire::builder b(UBUS_MSG_LOOKUP, 1, 0);
    b.add_str(UBUS_ATTR_OBJPATH, path.c_str());
    ASSERT_EQ(b.size(), KIV_BUS_MAX_MSGLEN + sizeof(ubus_wire::hdr) + (over ? 4u : 0u));
    bool sent = send_frame(fd, b);
    if (over) {
      EXPECT_TRUE(closed_by_daemon(fd));
    } else {
      ASSERT_TRUE(sent);
      ubus_wire::hdr h;
      ASSERT_TRUE(read_exact(fd, &h, sizeof(h)));
      EXPECT_EQ(h.type, UBUS_MSG_STATUS);
    }
    close(fd);
  }
  // The largest text the peer's "big" reply can carry is 32 bytes under
  // the limit: the rest is its framing, weighed as the platform's.
  EXPECT_EQ(call("peer", "big", Msg().i32("size", KIV_BUS_MAX_MSGLEN - 32).head()).status,
            UBUS_STATUS_OK);
  EXPECT_EQ(call("peer", "big", Msg().i32("size", KIV_BUS_MAX_MSGLEN - 28).head(), 500).status,
            UBUS_STATUS_TIMEOUT);
  uint32_t id;
  EXPECT_EQ(ubus_lookup_id(ctx, "peer", &id), UBUS_STATUS_NOT_FOUND);
}

// A client that never reads: its queue of unsent messages is capped at
// one largest message; what would pass the cap is dropped for it, not
// queued. The daemon's memory stays bounded, the others are served, and
// the client, once it reads, finds whole frames and is answered again.
TEST_F(Daemon, QueueOfAClientThatNeverReadsIsCapped) {
  start_peer("peer");
  constexpr int calls = 100, size = 900 * 1024;  // 90 MB of replies
  int fd = raw_connect(bus.socket());
  ASSERT_GE(fd, 0);
  ubus_wire::hdr hello;
  ASSERT_TRUE(read_exact(fd, &hello, sizeof(hello)));
  Msg args;
  args.i32("size", size);
  uint32_t id = id_of("peer");
  for (uint32_t seq = 1; seq <= calls; seq++) {
    ubus_wire::builder b(UBUS_MSG_INVOKE, seq, id);
    b.add_u32(UBUS_ATTR_OBJID, id);
    b.add_str(UBUS_ATTR_METHOD, "big");
    b.add(UBUS_ATTR_DATA, args.head(), static_cast<uint32_t>(blob_raw_len(args.head())));
    ASSERT_TRUE(send_frame(fd, b));
  }
  ASSERT_TRUE(run_until(
      [&] {
        return call("peer", "count").data ==
               std::vector<std::string>{"{\"calls\":" + std::to_string(calls) + "}"};
      },
      60000));
  EXPECT_EQ(call("peer", "echo", Msg().i32("i", 1).head()).data,
            std::vector<std::string>{"{\"i\":1}"});
  long rss = rss_kib(bus.ubusd_pid());
  EXPECT_GT(rss, 0);
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed messages resident
  EXPECT_LT(rss, 32 * 1024) << "ubusd holds " << rss << " KiB";
#endif

  // Whole frames, in order, far fewer than were sent; then nothing.
  int frames = 0;
  uint32_t last_seq = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0)
      break;
    ubus_wire::hdr h;
    ASSERT_TRUE(read_exact(fd, &h, sizeof(h)));
    std::string payload(h.len, '\0');
    ASSERT_TRUE(read_exact(fd, payload.data(), payload.size()));
    ASSERT_GE(h.seq, last_seq);
    last_seq = h.seq;
    if (h.type == UBUS_MSG_DATA)
      frames++;
  }
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, calls / 2);
  // Still connected and served.
  ubus_wire::builder b(UBUS_MSG_INVOKE, calls + 1, id);
  b.add_u32(UBUS_ATTR_OBJID, id);
  b.add_str(UBUS_ATTR_METHOD, "count");
  Msg none;
  b.add(UBUS_ATTR_DATA, none.head(), static_cast<uint32_t>(blob_raw_len(none.head())));
  ASSERT_TRUE(send_frame(fd, b));
  ubus_wire::hdr h;
  ASSERT_TRUE(read_exact(fd, &h, sizeof(h)));
  EXPECT_EQ(h.seq, calls + 1u);
  close(fd);
}

// ubusd run apart from the harness's: argv after the program, stderr into
// log. Returns its pid.
pid_t spawn_ubusd(const std::vector<std::string> &pre, const std::string &socket,
                  const std::string &log) {
  std::vector<std::string> args = pre;
  args.push_back(kiv::test::paths::ubusd());
  args.push_back("-s");
  args.push_back(socket);
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = freopen(log.c_str(), "w", stderr);
    (void)f;
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A connection that got its greeting within ms.
bool greeted(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0)
    return false;
  ubus_wire::hdr h;
  return read_exact(fd, &h, sizeof(h)) && h.type == UBUS_MSG_HELLO;
}

long cpu_ticks(pid_t pid) {
  std::string s =
      kiv::test::sh_out("awk '{print $14 + $15}' /proc/" + std::to_string(pid) + "/stat");
  return s.empty() ? -1 : std::stol(s);
}

// Out of descriptors, ubusd leaves the queued connections waiting instead
// of spinning on accept, serves its clients, says so once, and greets the
// waiting ones as descriptors free.
TEST_F(Daemon, OutOfDescriptorsNewClientsWaitTheRestAreServed) {
  std::string sock = bus.dir() + "/limited.sock", log = bus.dir() + "/limited.log";
  pid_t pid = spawn_ubusd({"prlimit", "--nofile=64:64"}, sock, log);
  int probe = -1;
  ASSERT_TRUE(run_until([&] { return (probe = raw_connect(sock)) >= 0; }));
  ASSERT_TRUE(greeted(probe, 5000));
  std::vector<int> fds;
  for (int i = 0; i < 80; i++) {
    fds.push_back(raw_connect(sock));
    ASSERT_GE(fds.back(), 0);
  }
  std::vector<int> in, waiting;
  for (int fd : fds)
    (greeted(fd, in.size() < 50 ? 5000 : 300) ? in : waiting).push_back(fd);
  EXPECT_GT(in.size(), 40u);
  EXPECT_GT(waiting.size(), 15u);

  long before = cpu_ticks(pid);
  run_for(1000);
  long used = cpu_ticks(pid) - before;
  EXPECT_LT(used, 20) << "ubusd used " << used << " ticks in one second";

  ubus_wire::builder b(UBUS_MSG_LOOKUP, 7, 0);
  b.add_str(UBUS_ATTR_OBJPATH, "nobody");
  ASSERT_TRUE(send_frame(probe, b));
  ubus_wire::hdr h;
  ASSERT_TRUE(read_exact(probe, &h, sizeof(h)));
  EXPECT_EQ(h.type, UBUS_MSG_STATUS);
  EXPECT_EQ(h.seq, 7u);

  for (size_t i = 0; i < 30 && i < in.size(); i++)
    close(in[i]);
  for (int fd : waiting)
    EXPECT_TRUE(greeted(fd, 5000));
  for (size_t i = 30; i < in.size(); i++)
    close(in[i]);
  for (int fd : waiting)
    close(fd);
  close(probe);
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(kiv::test::sh_out("grep -c 'cannot accept connections' " + log), "1\n")
      << kiv::test::sh_out("cat " + log);
}

// A second daemon on the socket of a live one refuses to start and leaves
// the first one's bus alone; a socket nobody answers on is taken over.
TEST_F(Daemon, SecondDaemonRefusesALiveSocketTakesAStaleOne) {
  start_peer("peer");
  std::string log = bus.dir() + "/second.log";
  pid_t pid = spawn_ubusd({}, bus.socket(), log);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << st;
  EXPECT_NE(kiv::test::sh_out("cat " + log).find("already running on " + bus.socket()),
            std::string::npos)
      << kiv::test::sh_out("cat " + log);
  EXPECT_EQ(call("peer", "echo", Msg().i32("i", 2).head()).data,
            std::vector<std::string>{"{\"i\":2}"});
  int fd = raw_connect(bus.socket());
  EXPECT_TRUE(greeted(fd, 5000));
  close(fd);

  std::string stale = bus.dir() + "/stale.sock";
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, stale.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)), 0);
  close(s);  // the file stays, nobody listens
  pid = spawn_ubusd({}, stale, log);
  ASSERT_TRUE(run_until([&] { return (fd = raw_connect(stale)) >= 0; }));
  EXPECT_TRUE(greeted(fd, 5000));
  close(fd);
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_NE(access(stale.c_str(), F_OK), 0);  // its own socket, removed at exit
}

// Callers that go away with calls open: the answers that come later
// have nowhere to go and are dropped; callee and bus go on.
TEST_F(Daemon, CallersGoingAwayMidCall) {
  std::string marker = bus.dir() + "/answered";
  start_peer("peer", marker);
  for (int i = 0; i < 5; i++) {
    pid_t pid = fork_client([&] {
      struct ubus_context *c = ubus_connect(bus.socket().c_str());
      uint32_t id;
      if (!c || ubus_lookup_id(c, "peer", &id) != 0)
        return 1;
      struct ubus_request req;
      Msg slow;
      slow.i32("delay_ms", 100);
      return ubus_invoke_async(c, id, "defer", slow.head(), &req) == 0 ? 0 : 2;  // exits, call open
    });
    ASSERT_EQ(wait_client(pid), 0);
  }
  ASSERT_TRUE(run_until(
      [&] { return kiv::test::sh("grep -c answered " + marker + " | grep -qx 5") == 0; }));
  EXPECT_EQ(call("peer", "count").data, std::vector<std::string>{"{\"calls\":5}"});
  EXPECT_EQ(call("peer", "echo").status, UBUS_STATUS_OK);
}

struct Listed {
  std::string path;
  uint32_t id, type_id;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> methods;
};

void listed_cb(struct ubus_context *, struct ubus_object_data *obj, void *priv) {
  Listed l;
  l.path = obj->path;
  l.id = obj->id;
  l.type_id = obj->type_id;
  struct blob_attr *m, *a;
  size_t rem, arem;
  blob_for_each_attr(m, obj->signature, rem) {
    std::vector<std::pair<std::string, int>> args;
    blobmsg_for_each_attr(a, m, arem)
      args.emplace_back(blobmsg_name(a), static_cast<int>(blobmsg_get_u32(a)));
    l.methods.emplace_back(blobmsg_name(m), args);
  }
  static_cast<std::vector<Listed> *>(priv)->push_back(l);
}

TEST_F(Daemon, ListingGivesMethodsWithArgumentTypes) {
  start_peer("net.one");
  start_peer("net.two");
  start_peer("other");
  std::vector<Listed> all;
  ASSERT_EQ(ubus_lookup(ctx, nullptr, listed_cb, &all), UBUS_STATUS_OK);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "net.one");
  EXPECT_EQ(all[1].path, "net.two");
  EXPECT_EQ(all[2].path, "other");
  EXPECT_EQ(all[0].type_id, all[1].type_id);  // one type, one signature
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_EQ(all[0].id, id_of("net.one"));

  std::vector<Listed> net;
  ASSERT_EQ(ubus_lookup(ctx, "net.*", listed_cb, &net), UBUS_STATUS_OK);
  ASSERT_EQ(net.size(), 2u);
  std::vector<Listed> none;
  EXPECT_EQ(ubus_lookup(ctx, "absent", listed_cb, &none), UBUS_STATUS_NOT_FOUND);
  EXPECT_TRUE(none.empty());

  const auto &methods = all[2].methods;
  ASSERT_EQ(methods.size(), 12u);
  EXPECT_EQ(methods[0].first, "echo");
  EXPECT_TRUE(methods[0].second.empty());
  EXPECT_EQ(methods[11].first, "typed");
  EXPECT_EQ(methods[11].second, (std::vector<std::pair<std::string, int>>{
                                    {"name", BLOBMSG_TYPE_STRING},
                                    {"count", BLOBMSG_TYPE_INT32},
                                    {"on", BLOBMSG_TYPE_INT8},
                                    {"list", BLOBMSG_TYPE_ARRAY},
                                    {"opts", BLOBMSG_TYPE_TABLE},
                                    {"ratio", BLOBMSG_TYPE_DOUBLE},
                                    {"total", BLOBMSG_TYPE_INT64},
                                    {"any", BLOBMSG_TYPE_UNSPEC},
                                }));
}

TEST_F(Daemon, ObjectsComeBackAfterARestart) {
  struct ubus_object obj = {};
  static const struct ubus_method methods[] = {UBUS_METHOD_NOARG(
      "hello", [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
                  const char *, struct blob_attr *) { return 0; })};
  static struct ubus_object_type type = UBUS_OBJECT_TYPE("restart", methods);
  obj.name = "survivor";
  obj.type = &type;
  obj.methods = methods;
  obj.n_methods = 1;
  ASSERT_EQ(ubus_add_object(ctx, &obj), UBUS_STATUS_OK);
  bool lost = false;
  static bool *lost_flag;
  lost_flag = &lost;
  ctx->connection_lost = [](struct ubus_context *) { *lost_flag = true; };
  Trace held;
  start_peer("peer");
  start_async(ctx, id_of("peer"), "never", Msg().head(), &held);

  bus.restart_ubusd();
  ASSERT_TRUE(run_until([&] { return lost; }));
  // As on the platform: the calls in flight end as timed out, and a lookup
  // on the lost connection cannot be sent (an invalid argument).
  EXPECT_EQ(held.events, std::vector<std::string>{"complete 7"});
  uint32_t id;
  EXPECT_EQ(ubus_lookup_id(ctx, "survivor", &id), UBUS_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(ubus_reconnect(ctx, nullptr), UBUS_STATUS_OK);
  EXPECT_EQ(ubus_lookup_id(ctx, "survivor", &id), UBUS_STATUS_OK);
  EXPECT_EQ(id, obj.id);
  // Our own object answers over the new connection, through the loop once
  // ubus_add_uloop has put the new socket in it (as on the platform, the
  // reconnect does not).
  Trace hello;
  start_async(ctx, id, "hello", Msg().head(), &hello);
  run_for(200);
  EXPECT_EQ(hello.completions, 0);
  ubus_add_uloop(ctx);
  ASSERT_TRUE(run_until([&] { return hello.completions > 0; }));
  EXPECT_EQ(hello.events, std::vector<std::string>{"complete 0"});
}

}  // namespace
}  // namespace bus_test

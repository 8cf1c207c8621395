// ubusd with many clients, with clients that break the framing, across a
// restart, and its listings through the library and the ubus command.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>

#include "bus_test.h"
#include "wire.h"

namespace bus_test {
namespace {

// Runs a real ubusd with peer processes and checks that it stays usable under load, broken input,
// slow readers, vanishing callers and a restart. Well-behaved clients go through libubus, in this
// process or in forked children; misbehaving ones write hand-built frames to a raw socket. Most
// tests end by asking the peer for "count", whose answer leaves out the asking call itself, so the
// exact number shows that no call was lost, repeated or wrongly let through.
class Daemon : public BusTest {};

// 100 processes call at once; each gets its own answer, once.
TEST_F(Daemon, HundredClientsCallingAtOnce) {
  start_peer("peer");
  constexpr int clients = 100;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; i++) {
    // Each child reports through its exit code: 10 to 14 name the step that failed, 0 is success.
    pids.push_back(fork_client([&, i] {
      // The child inherits the write end as well. If it kept it open, the read below would never
      // see end of file, neither here nor in the other children.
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
      // Delays run from 0 to 6 ms, so answers become due in another order than the calls came in.
      // Client 9, for example, asks for 9 % 7 = 2 ms.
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
      // The client's own number is part of the answer, so one delivered to the wrong caller fails
      // the comparison.
      std::string want = "{\"client\":" + std::to_string(i) + ",\"delay_ms\":" + std::to_string(i % 7) +
                         ",\"deferred\":true}";
      if (ret != 0)
        return 13;
      return seen.n == 1 && seen.json == want ? 0 : 14;
    }));
  }
  close(go[0]);
  // Closing the last write end in the parent is the start signal: every child waiting in read()
  // gets end of file at once. It must come after all the forks and before the waits, or the
  // children would never finish.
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

// Connects without libubus, so that the caller decides every byte sent. Returns -1 when the
// connection fails; otherwise the caller owns the descriptor.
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
    // The timeout starts anew for each wait, so it measures silence, not the total time.
    if (poll(&p, 1, 5000) <= 0)
      return false;
    ssize_t n = read(fd, buf, sizeof(buf));
    // A Unix socket closed while it still holds unread input gives its peer ECONNRESET instead of
    // end of file, which is likely after garbage. Both count as closed.
    if (n == 0 || (n < 0 && errno == ECONNRESET))
      return true;
    if (n < 0)
      return false;
  }
}

// The length field is given apart from the payload so that it can lie: 1000 with 200 bytes behind
// it is a frame cut short. It counts the payload only, not the header.
std::string frame(uint8_t type, uint32_t seq, const std::string &payload, uint32_t len_field) {
  ubus_wire::hdr h = {};
  h.len = len_field;
  h.type = type;
  h.seq = seq;
  std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
  return out + payload;
}

// The honest form: sequence number 1 and the true payload length.
std::string frame(uint8_t type, const std::string &payload) {
  return frame(type, 1, payload, static_cast<uint32_t>(payload.size()));
}

// As with frame(), the length may differ from the value. The padding to a multiple of four is not
// counted in it: 13 bytes of header and value grow to (13 + 3) & ~3 = 16.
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

// The four bytes as they lie in memory, in host byte order.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// Clients that send what is not a frame, or die in the middle of one, are
// dropped; the daemon, its objects and the other clients go on.
TEST_F(Daemon, ClientsSendingGarbageAreDropped) {
  start_peer("peer");
  // The NUL is part of the value on the wire; the case "string without nul" leaves it out and must
  // be refused for that alone.
  std::string path = std::string("peer") + '\0';
  struct Case {
    const char *what;
    std::string bytes;
    bool then_close;  // the client goes away itself, mid-frame
  } cases[] = {
      {"random bytes", std::string("\xde\xad\xbe\xef garbage garbage garbage garbage", 36), false},
      {"length beyond 64 MiB", frame(UBUS_MSG_LOOKUP, 1, "", 64u * 1024 * 1024), false},
      {"unknown type", frame(200, ""), false},
      {"greeting from a client", frame(UBUS_MSG_HELLO, ""), false},
      {"attribute past the end", frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, path, 100)), false},
      {"unknown attribute", frame(UBUS_MSG_LOOKUP, attr(99, "x")), false},
      {"string without nul", frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, "peer")), false},
      {"integer of 3 bytes", frame(UBUS_MSG_INVOKE, attr(UBUS_ATTR_OBJID, "abc")), false},
      {"repeated attribute",
       frame(UBUS_MSG_LOOKUP, attr(UBUS_ATTR_OBJPATH, path) + attr(UBUS_ATTR_OBJPATH, path)), false},
      {"call without method", frame(UBUS_MSG_INVOKE, attr(UBUS_ATTR_OBJID, u32(id_of("peer")))), false},
      {"dies inside the header", frame(UBUS_MSG_LOOKUP, "").substr(0, 7), true},
      {"dies inside the payload", frame(UBUS_MSG_LOOKUP, 1, "", 1000) + std::string(200, 'a'), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Msg slow;
    slow.i32("delay_ms", 100);
    int fd = raw_connect(bus.socket());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // A frame cut short gives the daemon nothing to refuse yet, so these clients close first; the
    // others must wait to be thrown out.
    if (c.then_close)
      close(fd);
    else
      EXPECT_TRUE(closed_by_daemon(fd));
    if (!c.then_close)
      close(fd);
    // After each case a deferred call over the fixture's own connection must still bring one
    // answer, which needs both daemon and peer alive.
    Result r = call("peer", "defer", slow.head());
    EXPECT_EQ(r.status, UBUS_STATUS_OK);
    EXPECT_EQ(r.data.size(), 1u);
  }
  Result r = call("peer", "count");
  // Twelve cases with one "defer" each. A higher number would mean that one of the broken calls
  // had reached the peer.
  EXPECT_EQ(r.data, std::vector<std::string>{"{\"calls\":12}"});
}

// Joins the pieces the builder keeps as an iovec array, so that one write() sends the whole
// message.
std::string flatten(ubus_wire::builder &b) {
  std::string out;
  for (int i = 0; i < b.niov(); i++)
    out.append(static_cast<const char *>(b.iov()[i].iov_base), b.iov()[i].iov_len);
  return out;
}

// A stream socket may return less than was asked for, so this reads on until n bytes are there.
// False on end of file or error, with part of the buffer possibly filled.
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

// A client that asks for 32 MiB and does not read them holds up nobody;
// when it reads at last, everything is there, in order.
TEST_F(Daemon, SlowReaderBlocksNobody) {
  start_peer("peer");
  constexpr int calls = 4, size = 8 * 1024 * 1024;
  int fd = raw_connect(bus.socket());
  ASSERT_GE(fd, 0);
  ubus_wire::hdr hello;
  // The greeting has to be taken off the stream first, or it would be read as the first answer's
  // header below.
  ASSERT_TRUE(read_exact(fd, &hello, sizeof(hello)));
  Msg args;
  args.i32("size", size);
  uint32_t id = id_of("peer");
  for (uint32_t seq = 1; seq <= calls; seq++) {
    ubus_wire::builder b(UBUS_MSG_INVOKE, seq, id);
    b.add_u32(UBUS_ATTR_OBJID, id);
    b.add_str(UBUS_ATTR_METHOD, "big");
    // The raw length includes the blob's own header, which travels inside the attribute.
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
  // 4 "big" and 20 "echo" calls.
  EXPECT_EQ(call("peer", "count").data, std::vector<std::string>{"{\"calls\":24}"});
  std::vector<std::string> seen;
  // Two frames come back per call: the data and then the status.
  for (int i = 0; i < 2 * calls; i++) {
    ubus_wire::hdr h;
    ASSERT_TRUE(read_exact(fd, &h, sizeof(h)));
    std::string payload(h.len, '\0');
    ASSERT_TRUE(read_exact(fd, payload.data(), payload.size()));
    // A data frame holds the 8 MiB and the headers around them, so its length is above size; a
    // status frame stays far below.
    seen.push_back(std::to_string(h.type) + "/" + std::to_string(h.seq) + (h.len > size ? " big" : ""));
  }
  // Type 2 is data and type 1 status. Each status must follow its own data, and the calls must be
  // answered in the order of their sequence numbers.
  EXPECT_EQ(seen, (std::vector<std::string>{"2/1 big", "1/1", "2/2 big", "1/2", "2/3 big", "1/3", "2/4 big",
                                            "1/4"}));
  close(fd);
}

// Callers that go away with calls open: the answers that come later
// have nowhere to go and are dropped; callee and bus go on.
TEST_F(Daemon, CallersGoingAwayMidCall) {
  // The file given to the peer, in which the test looks for one "answered" line per call.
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
      // Returns once the request is sent, without waiting for the answer; the child's exit then
      // closes the connection while the call is open.
      return ubus_invoke_async(c, id, "defer", slow.head(), &req) == 0 ? 0 : 2;  // exits, call open
    });
    ASSERT_EQ(wait_client(pid), 0);
  }
  // Waits for exactly five lines. Without this the checks below could pass before the late answers
  // had been given at all.
  ASSERT_TRUE(run_until([&] { return kiv::test::sh("grep -c answered " + marker + " | grep -qx 5") == 0; }));
  EXPECT_EQ(call("peer", "count").data, std::vector<std::string>{"{\"calls\":5}"});
  EXPECT_EQ(call("peer", "echo").status, UBUS_STATUS_OK);
}

// A copy of one listed object in strings of its own, so that it can be examined after the lookup
// is over.
struct Listed {
  std::string path;
  uint32_t id, type_id;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> methods;
};

// The signature is a plain blob with one named attribute per method, hence the two different
// macros. Inside a method, each attribute's name is an argument and its 32-bit value the
// BLOBMSG_TYPE_* number expected for it.
void listed_cb(struct ubus_context *, struct ubus_object_data *obj, void *priv) {
  Listed l;
  l.path = obj->path;
  l.id = obj->id;
  l.type_id = obj->type_id;
  struct blob_attr *m, *a;
  size_t rem, arem;
  blob_for_each_attr(m, obj->signature, rem) {
    std::vector<std::pair<std::string, int>> args;
    blobmsg_for_each_attr(a, m, arem) args.emplace_back(blobmsg_name(a), static_cast<int>(blobmsg_get_u32(a)));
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
  // The peers were started in alphabetical order, so this does not tell sorting by path from order
  // of registration.
  EXPECT_EQ(all[0].path, "net.one");
  EXPECT_EQ(all[1].path, "net.two");
  EXPECT_EQ(all[2].path, "other");
  EXPECT_EQ(all[0].type_id, all[1].type_id);  // one type, one signature
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_EQ(all[0].id, id_of("net.one"));

  std::vector<Listed> net;
  // A trailing * matches by prefix, which leaves out "other".
  ASSERT_EQ(ubus_lookup(ctx, "net.*", listed_cb, &net), UBUS_STATUS_OK);
  ASSERT_EQ(net.size(), 2u);
  std::vector<Listed> none;
  EXPECT_EQ(ubus_lookup(ctx, "absent", listed_cb, &none), UBUS_STATUS_NOT_FOUND);
  EXPECT_TRUE(none.empty());

  const auto &methods = all[2].methods;
  ASSERT_EQ(methods.size(), 12u);
  EXPECT_EQ(methods[0].first, "echo");
  EXPECT_TRUE(methods[0].second.empty());
  // Index 11 is the last of the twelve: methods keep the order in which they were declared.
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
      "hello", [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
                  struct blob_attr *) { return 0; })};
  static struct ubus_object_type type = UBUS_OBJECT_TYPE("restart", methods);
  obj.name = "survivor";
  obj.type = &type;
  obj.methods = methods;
  obj.n_methods = 1;
  ASSERT_EQ(ubus_add_object(ctx, &obj), UBUS_STATUS_OK);
  bool lost = false;
  // connection_lost is a plain function pointer, so its lambda cannot capture; it reaches the
  // local flag through this static pointer.
  static bool *lost_flag;
  lost_flag = &lost;
  ctx->connection_lost = [](struct ubus_context *) { *lost_flag = true; };
  Trace held;
  start_peer("peer");
  // This call is still open when the daemon goes down, to show that a lost connection completes it
  // instead of leaving it hanging.
  start_async(ctx, id_of("peer"), "never", Msg().head(), &held);

  bus.restart_ubusd();
  // The library notices the loss only while the loop runs, so the checks that follow depend on
  // this wait.
  ASSERT_TRUE(run_until([&] { return lost; }));
  // 10 is UBUS_STATUS_CONNECTION_FAILED.
  EXPECT_EQ(held.events, std::vector<std::string>{"complete 10"});
  uint32_t id;
  EXPECT_EQ(ubus_lookup_id(ctx, "survivor", &id), UBUS_STATUS_CONNECTION_FAILED);
  ASSERT_EQ(ubus_reconnect(ctx, nullptr), UBUS_STATUS_OK);
  EXPECT_EQ(ubus_lookup_id(ctx, "survivor", &id), UBUS_STATUS_OK);
  // The new daemon hands out ids afresh, so the lookup is compared with what reconnecting left in
  // obj, not with an id saved earlier.
  EXPECT_EQ(id, obj.id);
  // Our own object answers over the new connection, through the loop.
  Trace hello;
  start_async(ctx, id, "hello", Msg().head(), &hello);
  ASSERT_TRUE(run_until([&] { return hello.completions > 0; }));
  // The handler returns 0 without sending a reply, so completion is the only event.
  EXPECT_EQ(hello.events, std::vector<std::string>{"complete 0"});
}

}  // namespace
}  // namespace bus_test

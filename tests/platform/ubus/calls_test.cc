// Calls between separate processes over ubusd: replies and statuses,
// deferred and asynchronous answers, aborts, a callee that goes away.
#include <string.h>

#include <fstream>
#include <sstream>

#include "bus_test.h"
#include "raw_table.h"

namespace bus_test {
namespace {

class Calls : public BusTest {};

TEST_F(Calls, ReplyCarriesTheHandlersDataAndStatus) {
  start_peer("peer");
  Msg args;
  args.str("name", "lo").i32("mtu", 65536).flag("up", true);
  void *t = blobmsg_open_table(args.buf(), "stats");
  blobmsg_add_u64(args.buf(), "rx_bytes", 1ull << 40);
  blobmsg_close_table(args.buf(), t);

  Result r = call("peer", "echo", args.head());
  EXPECT_EQ(r.status, UBUS_STATUS_OK);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0], R"({"name":"lo","mtu":65536,"up":true,"stats":{"rx_bytes":1099511627776}})");

  // The policy is for listings: arguments that do not fit it still reach
  // the handler, which judges them itself.
  Msg misfit;
  misfit.i32("name", 5).str("count", "many");
  r = call("peer", "typed", misfit.head());
  EXPECT_EQ(r.status, UBUS_STATUS_OK);
  EXPECT_EQ(r.data, std::vector<std::string>{R"({"name":5,"count":"many"})"});
}

// Every data reply reaches the caller in order, also before an error status.
TEST_F(Calls, SeveralRepliesArriveInOrderBeforeTheStatus) {
  start_peer("peer");
  struct Case {
    int n, status;
  } cases[] = {
      {0, 0}, {1, 0}, {3, 0}, {2, UBUS_STATUS_NOT_FOUND}, {0, UBUS_STATUS_PERMISSION_DENIED}};
  for (const Case &c : cases) {
    Msg args;
    args.i32("n", c.n).i32("status", c.status);
    Result r = call("peer", "multi", args.head());
    EXPECT_EQ(r.status, c.status) << c.n;
    std::vector<std::string> want;
    for (int i = 0; i < c.n; i++)
      want.push_back("{\"i\":" + std::to_string(i) + "}");
    EXPECT_EQ(r.data, want) << c.n << " replies, status " << c.status;
  }
}

TEST_F(Calls, StatusesOfFailedCalls) {
  start_peer("peer");
  Msg six;
  six.i32("status", UBUS_STATUS_PERMISSION_DENIED);
  Result r = call("peer", "fail", six.head());
  EXPECT_EQ(r.status, UBUS_STATUS_PERMISSION_DENIED);
  EXPECT_TRUE(r.data.empty());

  EXPECT_EQ(call("peer", "nosuchmethod").status, UBUS_STATUS_METHOD_NOT_FOUND);
  uint32_t id = 0;
  EXPECT_EQ(ubus_lookup_id(ctx, "nosuchobject", &id), UBUS_STATUS_NOT_FOUND);
  // An id that was never given out.
  EXPECT_EQ(ubus_invoke(ctx, id_of("peer") ^ 1u, "echo", Msg().head(), nullptr, nullptr, 5000),
            UBUS_STATUS_NOT_FOUND);
}

TEST_F(Calls, DeferredAnswerFromATimer) {
  start_peer("peer");
  Msg args;
  args.i32("delay_ms", 200).i32("status", UBUS_STATUS_NO_DATA);
  Result r = call("peer", "defer", args.head());
  EXPECT_EQ(r.status, UBUS_STATUS_NO_DATA);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0], R"({"delay_ms":200,"status":5,"deferred":true})");
}

TEST_F(Calls, AsynchronousCallsCompleteFromTheLoop) {
  start_peer("peer");
  Msg slow, multi;
  slow.i32("delay_ms", 300);
  multi.i32("n", 2).i32("status", UBUS_STATUS_NOT_FOUND);
  Trace a, b;
  start_async(ctx, id_of("peer"), "defer", slow.head(), &a);
  start_async(ctx, id_of("peer"), "multi", multi.head(), &b);
  // Nothing runs before the loop does.
  EXPECT_TRUE(a.events.empty());
  EXPECT_TRUE(b.events.empty());
  ASSERT_TRUE(run_until([&] { return a.completions && b.completions; }));
  run_for(100);
  EXPECT_EQ(a.events, (std::vector<std::string>{
                          "data 2 {\"delay_ms\":300,\"deferred\":true}",
                          "complete 0",
                      }));
  EXPECT_EQ(b.events,
            (std::vector<std::string>{"data 2 {\"i\":0}", "data 2 {\"i\":1}", "complete 4"}));
}

struct Abort {
  Trace trace;
  struct ubus_context *ctx;
  struct uloop_timeout timer = {};
  bool aborted = false;
};

void abort_cb(struct uloop_timeout *t) {
  Abort *a = container_of(t, Abort, timer);
  ubus_abort_request(a->ctx, &a->trace.req);
  a->aborted = true;
}

bool file_has(const std::string &path, const std::string &text) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

// The caller gives up after 2000 ms; the callee answers at 3000 ms. No
// callback of the aborted request runs, and the connection goes on.
TEST_F(Calls, AbortedRequestIgnoresALateAnswer) {
  std::string marker = bus.dir() + "/answered";
  start_peer("peer", marker);
  Msg late;
  late.i32("delay_ms", 3000);
  Abort a;
  a.ctx = ctx;
  start_async(ctx, id_of("peer"), "defer", late.head(), &a.trace);
  a.timer.cb = abort_cb;
  uloop_timeout_set(&a.timer, 2000);
  ASSERT_TRUE(run_until([&] { return a.aborted; }));
  EXPECT_TRUE(a.trace.events.empty());
  ASSERT_TRUE(run_until([&] { return file_has(marker, "answered defer"); }));
  // An answer sent after the late one comes back after it on the same path.
  Result r = call("peer", "echo", Msg().i32("after", 1).head());
  EXPECT_EQ(r.status, UBUS_STATUS_OK);
  run_for(100);
  EXPECT_TRUE(a.trace.events.empty()) << a.trace.events[0];
}

TEST_F(Calls, SynchronousTimeoutLeavesTheConnectionUsable) {
  start_peer("peer");
  Msg late;
  late.i32("delay_ms", 400).i32("status", 0);
  Result r = call("peer", "defer", late.head(), 100);
  EXPECT_EQ(r.status, UBUS_STATUS_TIMEOUT);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(call("peer", "never", nullptr, 100).status, UBUS_STATUS_TIMEOUT);
  // The late answer of the first call must not be taken for this one.
  Msg slow;
  slow.i32("delay_ms", 600).str("which", "second");
  r = call("peer", "defer", slow.head());
  EXPECT_EQ(r.status, UBUS_STATUS_OK);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0], R"({"delay_ms":600,"which":"second","deferred":true})");
}

// A callee that exits mid-call: as on the platform, its callers are not
// told; a synchronous call ends at its own timeout with what had come, an
// asynchronous one without a timeout waits on. Its object is gone and the
// bus serves the others.
TEST_F(Calls, CalleeDisconnectingMidCall) {
  start_peer("doomed");
  start_peer("other");
  Trace held;
  start_async(ctx, id_of("doomed"), "never", Msg().head(), &held);
  run_for(50);
  Result r = call("doomed", "die", Msg().flag("reply", true).head(), 500);
  EXPECT_EQ(r.status, UBUS_STATUS_TIMEOUT);
  EXPECT_EQ(r.data, std::vector<std::string>{"{\"dying\":true}"});
  run_for(300);
  EXPECT_TRUE(held.events.empty()) << held.events[0];
  ubus_abort_request(ctx, &held.req);
  uint32_t id;
  EXPECT_EQ(ubus_lookup_id(ctx, "doomed", &id), UBUS_STATUS_NOT_FOUND);
  EXPECT_EQ(call("other", "echo").status, UBUS_STATUS_OK);
}

int self_pings;
int h_ping(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
           struct blob_attr *) {
  self_pings++;
  return 0;
}
const struct ubus_method self_methods[] = {UBUS_METHOD_NOARG("ping", h_ping)};
struct ubus_object_type self_type = UBUS_OBJECT_TYPE("self", self_methods);

// A call to our own object that arrives while we wait in ubus_invoke is
// kept for the loop, and handled there once.
TEST_F(Calls, CallsArrivingDuringASynchronousCallWaitForTheLoop) {
  start_peer("peer");
  struct ubus_object self = {};
  self.name = "self";
  self.type = &self_type;
  self.methods = self_methods;
  self.n_methods = 1;
  ASSERT_EQ(ubus_add_object(ctx, &self), UBUS_STATUS_OK);
  self_pings = 0;
  Result r = call("peer", "poke", Msg().str("target", "self").head());
  EXPECT_EQ(r.status, UBUS_STATUS_OK);
  EXPECT_EQ(self_pings, 0);  // not from inside ubus_invoke
  ASSERT_TRUE(run_until([&] { return self_pings > 0; }));
  run_for(100);
  EXPECT_EQ(self_pings, 1);
  EXPECT_EQ(ubus_remove_object(ctx, &self), UBUS_STATUS_OK);
  uint32_t id;
  EXPECT_EQ(ubus_lookup_id(ctx, "self", &id), UBUS_STATUS_NOT_FOUND);
}

void keep_first(struct ubus_request *req, int, struct blob_attr *msg) {
  auto *out = static_cast<std::string *>(req->priv);
  out->assign(reinterpret_cast<const char *>(msg), blob_pad_len(msg));
}

// Payloads pass through unread: a reply and an argument just under the
// bus's message limit, and a table that is malformed inside.
TEST_F(Calls, PayloadsPassThroughUnchanged) {
  start_peer("peer");
  constexpr int size = KIV_BUS_MAX_MSGLEN - 1024;
  std::string got;
  ASSERT_EQ(ubus_invoke(ctx, id_of("peer"), "big", Msg().i32("size", size).head(), keep_first, &got,
                        30000),
            UBUS_STATUS_OK);
  auto *msg = reinterpret_cast<struct blob_attr *>(got.data());
  auto *data = static_cast<struct blob_attr *>(blob_data(msg));
  ASSERT_GT(blob_len(msg), static_cast<size_t>(size));
  const char *s = blobmsg_get_string(data);
  ASSERT_EQ(strlen(s), static_cast<size_t>(size));
  for (int i = 0; i < size; i += 4096)
    ASSERT_EQ(s[i], 'a' + (i / 4096) % 26) << i;

  std::string arg(size, 'y');
  arg[size - 1] = 'z';
  Msg big;
  big.str("blob", arg);
  got.clear();
  ASSERT_EQ(ubus_invoke(ctx, id_of("peer"), "echo", big.head(), keep_first, &got, 30000),
            UBUS_STATUS_OK);
  ASSERT_EQ(got.size(), blob_pad_len(big.head()));
  EXPECT_EQ(memcmp(got.data(), big.head(), got.size()), 0);

  got.clear();
  ASSERT_EQ(ubus_invoke(ctx, id_of("peer"), "raw", Msg().head(), keep_first, &got, 5000),
            UBUS_STATUS_OK);
  EXPECT_EQ(got,
            std::string(reinterpret_cast<const char *>(raw_table_bytes), sizeof(raw_table_bytes)));
}

void keep_fd(struct ubus_request *req, int fd) {
  *static_cast<int *>(req->priv) = fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, n);
  return out;
}

// A descriptor goes to the callee with the call, and one comes back with
// the status.
TEST_F(Calls, DescriptorsTravelWithCallAndStatus) {
  start_peer("peer");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  struct ubus_request req;
  ASSERT_EQ(ubus_invoke_async_fd(ctx, id_of("peer"), "fds", Msg().head(), &req, p[1]),
            UBUS_STATUS_OK);
  close(p[1]);  // the caller keeps its own copy; the callee has another
  int got = -1;
  req.priv = &got;
  req.fd_cb = keep_fd;
  EXPECT_EQ(ubus_complete_request(ctx, &req, 5000), UBUS_STATUS_OK);
  EXPECT_EQ(read_all(p[0]), "to callee");
  close(p[0]);
  ASSERT_GE(got, 0);
  EXPECT_EQ(read_all(got), "to caller");
  close(got);
  // Without a descriptor the method says so, and the bus goes on.
  EXPECT_EQ(call("peer", "fds").status, UBUS_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(call("peer", "echo").status, UBUS_STATUS_OK);
}

}  // namespace
}  // namespace bus_test

// The bus tests' frame.
#include "bus_test.h"

#include <time.h>

namespace bus_test {

namespace {

long now_ms() {
  struct timespec ts;
  // The monotonic clock keeps deadlines right when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void result_data_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
  EXPECT_EQ(type, UBUS_MSG_DATA);
  static_cast<Result *>(req->priv)->data.push_back(kiv::test::compact_json(msg));
}

void end_loop_cb(struct uloop_timeout *) {
  uloop_end();
}

}  // namespace

void BusTest::SetUp() {
  kiv::test::require_sandbox();
  uloop_init();
  ctx = ubus_connect(bus.socket().c_str());
  ASSERT_NE(ctx, nullptr);
  ubus_add_uloop(ctx);
}

void BusTest::TearDown() {
  for (pid_t pid : peers)
    kill_peer(pid);
  peers.clear();
  // Null when SetUp() failed to connect, since gtest runs TearDown() even then.
  if (ctx)
    ubus_free(ctx);
  ctx = nullptr;
  uloop_done();
  // ubusd says nothing while it works; under the sanitizers a report of
  // theirs, leaks at exit included, lands here.
  bus.stop_ubusd();
  EXPECT_EQ(bus.output_of("ubusd"), "");
}

pid_t BusTest::start_peer(const std::string &name, const std::string &marker) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<const char *> argv = {BUS_PEER_PATH, "-s", bus.socket().c_str(), "-o",
                                      name.c_str()};
    if (!marker.empty()) {
      argv.push_back("-m");
      argv.push_back(marker.c_str());
    }
    argv.push_back(nullptr);
    execv(BUS_PEER_PATH, const_cast<char *const *>(argv.data()));
    // Reached only if execv() fails. _exit() keeps the child from running the test program's exit
    // handlers.
    _exit(127);
  }
  peers.push_back(pid);
  // Once this returns the object is on the bus, so the caller can call the peer right away.
  bus.wait_object(name);
  return pid;
}

void BusTest::kill_peer(pid_t pid) {
  // A peer the test has already killed and reaped makes kill() fail, and the wait is then skipped.
  if (kill(pid, SIGKILL) == 0)
    waitpid(pid, nullptr, 0);
}

bool BusTest::run_until(const std::function<bool()> &done, int ms) {
  long end = now_ms() + ms;
  while (!done()) {
    long left = end - now_ms();
    if (left <= 0)
      return false;
    // Slices of at most 20 ms, so done() is asked again even when no event arrives; with 5 ms
    // left, the slice is 5.
    uloop_run_timeout(static_cast<int>(left < 20 ? left : 20));
  }
  return true;
}

void BusTest::run_for(int ms) {
  struct uloop_timeout t = {};
  t.cb = end_loop_cb;
  uloop_timeout_set(&t, ms);
  uloop_run();
  // The loop can end before the timer fires, and the timer lives on this stack frame, so it must
  // not stay registered.
  uloop_timeout_cancel(&t);
}

uint32_t BusTest::id_of(const std::string &object) {
  uint32_t id = 0;
  EXPECT_EQ(ubus_lookup_id(ctx, object.c_str(), &id), UBUS_STATUS_OK) << object;
  return id;
}

Result BusTest::call(const std::string &object, const std::string &method, struct blob_attr *args,
                     int timeout_ms) {
  Result r;
  uint32_t id;
  r.status = ubus_lookup_id(ctx, object.c_str(), &id);
  // A failed lookup is returned as the call's status, and nothing is invoked.
  if (r.status != UBUS_STATUS_OK)
    return r;
  Msg empty;
  r.status = ubus_invoke(ctx, id, method.c_str(), args ? args : empty.head(), result_data_cb, &r,
                         timeout_ms);
  return r;
}

namespace {

void trace_data(struct ubus_request *req, int type, struct blob_attr *msg) {
  auto *t = static_cast<Trace *>(req->priv);
  t->events.push_back("data " + std::to_string(type) + " " + kiv::test::compact_json(msg));
}

void trace_complete(struct ubus_request *req, int ret) {
  auto *t = static_cast<Trace *>(req->priv);
  t->events.push_back("complete " + std::to_string(ret));
  t->completions++;
}

}  // namespace

void start_async(struct ubus_context *ctx, uint32_t id, const char *method, struct blob_attr *args,
                 Trace *t) {
  ASSERT_EQ(ubus_invoke_async_fd(ctx, id, method, args, &t->req, -1), UBUS_STATUS_OK);
  // Set after the invoke, which clears the request, and before the loop can deliver a reply. The
  // request is part of *t, so the Trace must outlive it.
  t->req.priv = t;
  t->req.data_cb = trace_data;
  t->req.complete_cb = trace_complete;
  ubus_complete_request_async(ctx, &t->req);
}

pid_t fork_client(const std::function<int()> &body) {
  // Otherwise the child inherits buffered output and could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  return pid;
}

int wait_client(pid_t pid) {
  int st;
  pid_t r;
  // The loop's SIGCHLD handler interrupts the wait (no SA_RESTART).
  while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {}
  // A client ended by a signal gives -1, which no exit status can equal.
  if (r != pid || !WIFEXITED(st))
    return -1;
  return WEXITSTATUS(st);
}

}  // namespace bus_test

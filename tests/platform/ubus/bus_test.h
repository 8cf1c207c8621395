// What the bus tests share: a private ubusd (from the harness), bus-peer
// processes on it, and this process as one more client with its own uloop.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "harness.h"

namespace bus_test {

// A message under construction.
class Msg {
 public:
  Msg() { blob_buf_init(&b_, 0); }
  ~Msg() { blob_buf_free(&b_); }
  Msg(const Msg &) = delete;
  Msg &operator=(const Msg &) = delete;
  Msg &i32(const char *name, int v) {
    blobmsg_add_u32(&b_, name, static_cast<uint32_t>(v));
    return *this;
  }
  Msg &str(const char *name, const std::string &v) {
    blobmsg_add_string(&b_, name, v.c_str());
    return *this;
  }
  Msg &flag(const char *name, bool v) {
    blobmsg_add_u8(&b_, name, v);
    return *this;
  }
  struct blob_attr *head() {
    return b_.head;
  }
  struct blob_buf *buf() {
    return &b_;
  }

 private:
  struct blob_buf b_ = {};
};

// What a call brought back.
struct Result {
  int status = -1;
  std::vector<std::string> data;  // compact JSON of each data reply, in order
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts bus-peer as object name; waits until it is listed. The pid.
  pid_t start_peer(const std::string &name, const std::string &marker = "");
  // Kills a peer and reaps it.
  void kill_peer(pid_t pid);
  // Runs this process's uloop until done() holds or ms pass; done()'s value.
  bool run_until(const std::function<bool()> &done, int ms = 10000);
  // Runs the uloop for ms, for frames that must not do anything.
  void run_for(int ms);

  uint32_t id_of(const std::string &object);
  Result call(const std::string &object, const std::string &method,
              struct blob_attr *args = nullptr, int timeout_ms = 10000);

  kiv::test::Bus bus;
  struct ubus_context *ctx = nullptr;
  std::vector<pid_t> peers;
};

// What the callbacks of one asynchronous request saw, in order.
struct Trace {
  struct ubus_request req;
  std::vector<std::string> events;  // "data <type> <json>", "complete <status>"
  int completions = 0;
};

// Starts an asynchronous call whose callbacks write into t.
void start_async(struct ubus_context *ctx, uint32_t id, const char *method, struct blob_attr *args,
                 Trace *t);

// A client process started by fork: runs body in the child, which exits
// with its result.
pid_t fork_client(const std::function<int()> &body);
// Its exit status, or -1 if it did not exit normally.
int wait_client(pid_t pid);

}  // namespace bus_test

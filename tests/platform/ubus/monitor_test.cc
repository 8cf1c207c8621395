// Monitors on the bus where the probes do not reach: several at once, who
// hears whose registration, a monitor that does not read (it loses
// copies, not its place, and holds up no one) and one that goes away
// with copies queued for it.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_test.h"

namespace {

using bus_test::Msg;

struct Copy {
  uint32_t seq = 0;  // the monitor's own count
  uint32_t client = 0, peer = 0, type = 0;
  bool sent = false;
  bool operator==(const Copy &o) const {
    return client == o.client && peer == o.peer && type == o.type && sent == o.sent;
  }
};

// A monitoring connection, as the first member so that the callback
// finds it from the context.
struct Monitor {
  struct ubus_context *ctx = nullptr;
  std::vector<Copy> copies;
};

std::vector<Monitor *> monitors;

Monitor *monitor_of(struct ubus_context *ctx) {
  for (Monitor *m : monitors)
    if (m->ctx == ctx)
      return m;
  return nullptr;
}

void copy_cb(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data) {
  Monitor *m = monitor_of(ctx);
  if (!m)
    return;
  Copy c;
  c.seq = seq;
  struct blob_attr *a;
  size_t rem;
  blob_for_each_attr(a, data, rem) {
    switch (blob_id(a)) {
      case UBUS_MONITOR_CLIENT: c.client = blob_get_u32(a); break;
      case UBUS_MONITOR_PEER: c.peer = blob_get_u32(a); break;
      case UBUS_MONITOR_TYPE: c.type = blob_get_u32(a); break;
      case UBUS_MONITOR_SEND: c.sent = blob_get_u8(a); break;
      default: break;
    }
  }
  m->copies.push_back(c);
}

class Monitors : public bus_test::BusTest {
 protected:
  void TearDown() override {
    for (Monitor &m : owned)
      if (m.ctx)
        ubus_free(m.ctx);
    monitors.clear();
    BusTest::TearDown();
  }
  // A new connection that monitors; read from the loop unless quiet.
  Monitor *open(bool quiet = false) {
    owned.emplace_back();
    Monitor *m = &owned.back();
    m->ctx = ubus_connect(bus.socket().c_str());
    EXPECT_NE(m->ctx, nullptr);
    if (!m->ctx)
      return m;
    monitors.push_back(m);
    m->ctx->monitor_cb = copy_cb;
    if (!quiet)
      ubus_add_uloop(m->ctx);
    EXPECT_EQ(ubus_monitor_start(m->ctx), UBUS_STATUS_OK);
    return m;
  }
  // Whether m heard the answer of a call of ctx's on object.
  bool heard_answer(const Monitor *m, uint32_t object, size_t from = 0) const {
    for (size_t i = from; i < m->copies.size(); i++) {
      const Copy &c = m->copies[i];
      if (c.sent && c.type == UBUS_MSG_STATUS && c.client == ctx->local_id && c.peer == object)
        return true;
    }
    return false;
  }
  std::deque<Monitor> owned;
};

TEST_F(Monitors, EachHearsTheOthersJoinAndAllHearTheSameTraffic) {
  start_peer("peer");
  uint32_t object = id_of("peer");
  Monitor *first = open();
  Monitor *second = open();
  Monitor *third = open();
  // Each hears its own "add" answered, and each later one's connection:
  // greeting, "add" and its answer.
  ASSERT_TRUE(run_until([&] {
    return first->copies.size() >= 7 && second->copies.size() >= 4 && third->copies.size() >= 1;
  }));
  run_for(100);
  EXPECT_EQ(first->copies.size(), 7u);
  EXPECT_EQ(second->copies.size(), 4u);
  EXPECT_EQ(third->copies.size(), 1u);
  EXPECT_EQ(second->copies[1].client, second->copies[3].client);
  EXPECT_EQ(first->copies[4], second->copies[1]);

  for (Monitor *m : {first, second, third})
    m->copies.clear();
  Msg args;
  args.str("k", "v");
  EXPECT_EQ(call("peer", "echo", args.head()).status, UBUS_STATUS_OK);
  ASSERT_TRUE(run_until([&] {
    return heard_answer(first, object) && heard_answer(second, object) &&
           heard_answer(third, object);
  }));
  run_for(100);
  // The lookup (request, entry, status), then the call through the peer.
  ASSERT_EQ(first->copies.size(), 9u);
  EXPECT_EQ(second->copies, first->copies);
  EXPECT_EQ(third->copies, first->copies);
  for (Monitor *m : {first, second, third})
    for (size_t i = 1; i < m->copies.size(); i++)
      EXPECT_EQ(m->copies[i].seq, m->copies[i - 1].seq + 1);
}

// 8 KiB of arguments: each call puts four copies of them in a monitor's
// queue, so that a monitor that does not read fills its queue quickly.
void big_args(Msg *m) {
  m->str("blob", std::string(8192, 'x'));
}

TEST_F(Monitors, ASlowMonitorLosesCopiesAndHoldsUpNoOne) {
  start_peer("peer");
  uint32_t object = id_of("peer");
  Monitor *slow = open(true);
  Monitor *fast = open();
  constexpr int calls = 120;
  Msg args;
  big_args(&args);
  for (int i = 0; i < calls; i++) {
    size_t from = fast->copies.size();
    ASSERT_EQ(call("peer", "echo", args.head(), 5000).status, UBUS_STATUS_OK) << i;
    ASSERT_TRUE(run_until([&] { return heard_answer(fast, object, from); })) << i;
  }
  // The slow one reads at last: what the daemon could not queue is gone.
  ubus_add_uloop(slow->ctx);
  size_t before;
  do {
    before = slow->copies.size();
    run_for(300);
  } while (slow->copies.size() != before);
  EXPECT_LT(slow->copies.size(), fast->copies.size());
  ASSERT_FALSE(slow->copies.empty());
  EXPECT_LT(slow->copies.back().seq, fast->copies.back().seq + 3);
  // Yet the lost ones were numbered: once it has room again it hears the
  // next call's copies under the numbers the fast one's have, plus the
  // three copies of the fast one's joining that the slow one heard first.
  size_t slow_from = slow->copies.size(), fast_from = fast->copies.size();
  EXPECT_EQ(call("peer", "echo", args.head()).status, UBUS_STATUS_OK);
  ASSERT_TRUE(run_until([&] {
    return heard_answer(slow, object, slow_from) && heard_answer(fast, object, fast_from);
  }));
  ASSERT_EQ(slow->copies.size() - slow_from, fast->copies.size() - fast_from);
  for (size_t i = 0; i < slow->copies.size() - slow_from; i++) {
    EXPECT_EQ(slow->copies[slow_from + i], fast->copies[fast_from + i]);
    EXPECT_EQ(slow->copies[slow_from + i].seq, fast->copies[fast_from + i].seq + 3);
  }
}

TEST_F(Monitors, AMonitorGoneWithCopiesQueuedIsForgotten) {
  start_peer("peer");
  uint32_t object = id_of("peer");
  Monitor *slow = open(true);
  Monitor *fast = open();
  Msg args;
  big_args(&args);
  for (int i = 0; i < 60; i++)
    ASSERT_EQ(call("peer", "echo", args.head(), 5000).status, UBUS_STATUS_OK) << i;
  ubus_free(slow->ctx);
  std::erase(monitors, slow);
  slow->ctx = nullptr;
  for (int i = 0; i < 5; i++) {
    size_t from = fast->copies.size();
    ASSERT_EQ(call("peer", "echo", args.head(), 5000).status, UBUS_STATUS_OK) << i;
    ASSERT_TRUE(run_until([&] { return heard_answer(fast, object, from); })) << i;
  }
  // A new monitor starts from 1.
  Monitor *later = open();
  ASSERT_TRUE(run_until([&] { return !later->copies.empty(); }));
  EXPECT_EQ(later->copies[0].seq, 1u);
}

}  // namespace

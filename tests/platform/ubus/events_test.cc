// Events on the bus: a listener on a second connection of this process,
// patterns with and without the trailing '*', and the daemon's own
// object events for peers that come and go.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "bus_test.h"

namespace {

using bus_test::Msg;

// A handler and what it heard: "type json", in order.
struct Heard {
  struct ubus_event_handler ev = {};
  std::vector<std::string> events;
};

void heard_cb(struct ubus_context *, struct ubus_event_handler *ev, const char *type,
              struct blob_attr *msg) {
  auto *h = reinterpret_cast<Heard *>(ev);
  char *json = blobmsg_format_json(msg, true);
  h->events.push_back(std::string(type) + " " + (json ? json : "(null)"));
  free(json);
}

class Events : public bus_test::BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    other = ubus_connect(bus.socket().c_str());
    ASSERT_NE(other, nullptr);
    ubus_add_uloop(other);
  }
  void TearDown() override {
    if (other)
      ubus_free(other);
    BusTest::TearDown();
  }
  static int send(struct ubus_context *c, const char *type, const std::string &json) {
    Msg m;
    if (!blobmsg_add_json_from_string(m.buf(), json.c_str()))
      return -1;
    return ubus_send_event(c, type, m.head());
  }
  static void listen(struct ubus_context *c, Heard *h, std::initializer_list<const char *> pats) {
    h->ev.cb = heard_cb;
    for (const char *p : pats)
      ASSERT_EQ(ubus_register_event_handler(c, &h->ev, p), UBUS_STATUS_OK) << p;
  }
  struct ubus_context *other = nullptr;
};

TEST_F(Events, PatternsRouteEachEventOnceAndNeverBackToItsSender) {
  Heard far, own;
  listen(other, &far, {"probe.*", "exact", "probe.dup"});
  listen(ctx, &own, {"*"});
  EXPECT_NE(far.ev.obj.id, 0u);
  // Handlers are anonymous: nothing new is listed.
  std::vector<std::string> listed;
  ubus_lookup(
      ctx, nullptr,
      [](struct ubus_context *, struct ubus_object_data *o, void *p) {
        static_cast<std::vector<std::string> *>(p)->push_back(o->path);
      },
      &listed);
  EXPECT_TRUE(listed.empty());

  for (const char *type : {"probe.a", "probe", "exact", "exactly", "probe.dup", "other"})
    EXPECT_EQ(send(ctx, type, R"({"n":1,"t":{"p":"/x"}})"), UBUS_STATUS_OK) << type;
  EXPECT_EQ(send(ctx, "ubus.object.add", "{}"), UBUS_STATUS_PERMISSION_DENIED);
  run_until([&] { return far.events.size() >= 3; });
  run_for(200);
  const std::vector<std::string> want = {R"(probe.a {"n":1,"t":{"p":"/x"}})",
                                         R"(exact {"n":1,"t":{"p":"/x"}})",
                                         R"(probe.dup {"n":1,"t":{"p":"/x"}})"};
  EXPECT_EQ(far.events, want);
  EXPECT_TRUE(own.events.empty());

  // The other way round the sender's handler hears it.
  EXPECT_EQ(send(other, "back", "{}"), UBUS_STATUS_OK);
  ASSERT_TRUE(run_until([&] { return !own.events.empty(); }));
  EXPECT_EQ(own.events[0], "back {}");

  EXPECT_EQ(ubus_register_event_handler(other, &far.ev, ""), UBUS_STATUS_PERMISSION_DENIED);
  EXPECT_EQ(ubus_register_event_handler(other, &far.ev, nullptr), UBUS_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(ubus_unregister_event_handler(other, &far.ev), UBUS_STATUS_OK);
  EXPECT_EQ(ubus_unregister_event_handler(other, &far.ev), UBUS_STATUS_NOT_FOUND);
  far.events.clear();
  EXPECT_EQ(send(ctx, "probe.after", "{}"), UBUS_STATUS_OK);
  run_for(200);
  EXPECT_TRUE(far.events.empty());
}

TEST_F(Events, TheDaemonAnnouncesObjectsWithTheirIdAndPath) {
  Heard objs;
  listen(other, &objs, {"ubus.object.*"});
  pid_t peer = start_peer("evpeer");
  ASSERT_TRUE(run_until([&] { return !objs.events.empty(); }));
  uint32_t id = id_of("evpeer");
  const std::string fields =
      R"({"id":)" + std::to_string(static_cast<int32_t>(id)) + R"(,"path":"evpeer"})";
  EXPECT_EQ(objs.events, std::vector<std::string>{"ubus.object.add " + fields});
  // Its owner going away removes it.
  kill_peer(peer);
  ASSERT_TRUE(run_until([&] { return objs.events.size() >= 2; }));
  EXPECT_EQ(objs.events[1], "ubus.object.remove " + fields);
  // Another handler is anonymous: no event for it.
  Heard quiet;
  listen(ctx, &quiet, {"nothing"});
  run_for(200);
  EXPECT_EQ(objs.events.size(), 2u);
}

}  // namespace

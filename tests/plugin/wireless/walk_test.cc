// The walk over a network.wireless status reply, with details from the
// libiwinfo stand-in: which entries are copied, dropped and enriched.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "cases.h"
#include "iwinfo_fixture.h"
#include "typed.h"
#include "wireless/wireless.h"

using namespace wireless_test;

namespace {

#define IW(ch) "\"iwinfo\":{\"channel\":i32:" #ch "}"

class Walk : public ::testing::Test {
 protected:
  Walk() : iw_(KIV_WIRELESS_TEST_DIR "/walk") {
    setenv("IWINFO_FIXTURE", iw_.fixture_path().c_str(), 1);
    setenv("IWINFO_CLOSE_COUNT", iw_.close_path().c_str(), 1);
    unsetenv("IWINFO_CALL_LOG");
    iw_.set(walk_backends());
    blob_buf_init(&in_, 0);
    blob_buf_init(&out_, 0);
  }
  ~Walk() override {
    blob_buf_free(&in_);
    blob_buf_free(&out_);
  }

  std::string walk() {
    // Started afresh, so the result holds this walk alone.
    blob_buf_init(&out_, 0);
    wireless_status_walk(&out_, in_.head);
    return typed_json(out_.head);
  }
  std::string walk_json(const char *json) {
    blob_buf_init(&in_, 0);
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(blobmsg_add_json_from_string(&in_, json)) << json;
    return walk();
  }

  IwinfoFixture iw_;
  struct blob_buf in_ = {}, out_ = {};
};

TEST_F(Walk, Cases) {
  for (const WalkCase &c : walk_cases)
    EXPECT_EQ(walk_json(c.status), c.expected) << c.status;
}

TEST_F(Walk, TwoIfnamesBothKeptSecondLookedUp) {
  // Built by hand because parsed JSON keeps one value per key and would lose the second ifname.
  // Channel 2 belongs to wlan1, so the later name decides the lookup for both the interface and
  // the radio.
  void *radio = blobmsg_open_table(&in_, "radio0");
  void *list = blobmsg_open_array(&in_, "interfaces");
  void *iface = blobmsg_open_table(&in_, nullptr);
  blobmsg_add_string(&in_, "ifname", "wlan0");
  blobmsg_add_string(&in_, "section", "x");
  blobmsg_add_string(&in_, "ifname", "wlan1");
  blobmsg_close_table(&in_, iface);
  blobmsg_close_array(&in_, list);
  blobmsg_close_table(&in_, radio);
  EXPECT_EQ(walk(),
            R"({"radio0":{"interfaces":[{"ifname":"wlan0","section":"x","ifname":"wlan1",)" IW(
                2) "}]," IW(2) "}}");
}

TEST_F(Walk, TruncatedAttributeEndsItsContainerOnly) {
  for (const DamageCase &c : damage_cases) {
    blob_buf_init(&in_, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&in_, damaged_status));
    // Damages the finished message in place; the next round rebuilds it from the text.
    c.damage(in_.head);
    EXPECT_EQ(walk(), c.expected) << c.what;
  }
}

}  // namespace

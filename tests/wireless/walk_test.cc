// The walk over a network.wireless status reply, with details from the
// libiwinfo stand-in: which entries are copied, dropped and enriched.
#include <stdlib.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "iwinfo_fixture.h"
#include "typed.h"
#include "wireless/wireless.h"

using namespace wireless_test;

namespace {

// The channel tells which name the details were looked up by.
#define IW(ch) "\"iwinfo\":{\"channel\":i32:" #ch "}"

// in_ holds the status reply and out_ the answer built from it. Both live as long as the test, so
// a test can build or damage in_ by hand before walk() and look into out_ afterwards.
class Walk : public ::testing::Test {
 protected:
  Walk() : iw_(KIV_WIRELESS_TEST_DIR "/walk") {
    setenv("IWINFO_FIXTURE", iw_.fixture_path().c_str(), 1);
    setenv("IWINFO_CLOSE_COUNT", iw_.close_path().c_str(), 1);
    unsetenv("IWINFO_CALL_LOG");
    // Each name has its own channel, which makes the source of every "iwinfo" readable in the
    // expected text. Names not listed here, such as wlan7, wlan9 and radio7, have no backend. As
    // channel is the one operation described, it is the one entry expected in the details.
    iw_.set({{"wlan0", {{"channel", "1"}}},
             {"wlan1", {{"channel", "2"}}},
             {"radio0", {{"channel", "10"}}},
             {"radio1", {{"channel", "11"}}}});
    blob_buf_init(&in_, 0);
    blob_buf_init(&out_, 0);
  }
  ~Walk() override {
    blob_buf_free(&in_);
    blob_buf_free(&out_);
  }

  std::string walk() {
    // Only the answer is started anew; in_ must already hold the complete message, with its tables
    // closed.
    blob_buf_init(&out_, 0);
    wireless_status_walk(&out_, in_.head);
    return typed_table(out_.head);
  }
  std::string walk_json(const char *json) {
    // Drops the message of the previous case, whose radios would otherwise still stand in front of
    // the new ones.
    blob_buf_init(&in_, 0);
    EXPECT_TRUE(blobmsg_add_json_from_string(&in_, json)) << json;
    return walk();
  }

  IwinfoFixture iw_;
  struct blob_buf in_ = {}, out_ = {};
};

TEST_F(Walk, Cases) {
  // The inputs may span lines because whitespace means nothing to the JSON parser. The expected
  // texts are compared byte for byte and are therefore joined from one-line pieces. Whole numbers
  // from JSON arrive as i32 and booleans as b, which is why true becomes b:1.
  const std::pair<const char *, const char *> cases[] = {
      {"{}", "{}"},
      // A realistic radio: everything copied in order, details last.
      {R"({"radio0":{"up":true,"pending":false,"autostart":true,"disabled":false,
           "retry_setup_failed":false,"config":{"channel":"36","hwmode":"11a","htmode":"VHT80"},
           "interfaces":[{"section":"default_radio0","ifname":"wlan0","config":{"mode":"ap",
           "ssid":"Office","network":["lan"]},"vlans":[],"stations":[]}]}})",
       R"({"radio0":{"up":b:1,"pending":b:0,"autostart":b:1,"disabled":b:0,)"
       R"("retry_setup_failed":b:0,"config":{"channel":"36","hwmode":"11a","htmode":"VHT80"},)"
       R"("interfaces":[{"section":"default_radio0","ifname":"wlan0","config":{"mode":"ap",)"
       R"("ssid":"Office","network":["lan"]},"vlans":[],"stations":[],)" IW(1) "}]," IW(1) "}}"},
      // Top-level entries that are no tables are dropped; radios keep their order.
      {R"({"version":"1","radio1":{"up":true},"count":2,"radio0":{},"flag":false})",
       R"({"radio1":{"up":b:1,)" IW(11) R"(},"radio0":{)" IW(10) "}}"},
      // "iwinfo" of the status never reaches the answer.
      {R"({"radio0":{"iwinfo":{"channel":99},"up":true,"interfaces":[{"iwinfo":"stale",
           "ifname":"wlan0","mode":"ap"}],"iwinfo":[1]}})",
       R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0","mode":"ap",)" IW(1) "}]," IW(1)
       "}}"},
      // "interfaces" of the wrong type is left out; the rest remains.
      {R"({"radio0":{"interfaces":{"a":{"ifname":"wlan0"}},"up":true}})",
       R"({"radio0":{"up":b:1,)" IW(10) "}}"},
      {R"({"radio0":{"interfaces":"wlan0","up":true}})", R"({"radio0":{"up":b:1,)" IW(10) "}}"},
      // Only tables inside the array are interfaces.
      {R"({"radio0":{"interfaces":[{"ifname":"wlan0"},"wlan9",7,["x"],{"ifname":"wlan1"}]}})",
       R"({"radio0":{"interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)" IW(2)
       "}]," IW(1) "}}"},
      // Without "ifname" no details, and no first found interface.
      {R"({"radio0":{"interfaces":[{"section":"a"},{"ifname":"wlan1"}]}})",
       R"({"radio0":{"interfaces":[{"section":"a"},{"ifname":"wlan1",)" IW(2) "}]," IW(2) "}}"},
      // The first interface has no details: the radio is looked up by the second.
      {R"({"radio0":{"interfaces":[{"ifname":"wlan9"},{"ifname":"wlan1"},{"ifname":"wlan0"}]}})",
       R"({"radio0":{"interfaces":[{"ifname":"wlan9"},{"ifname":"wlan1",)" IW(2)
       R"(},{"ifname":"wlan0",)" IW(1) "}]," IW(2) "}}"},
      // No interface has details: the radio is looked up by its own name.
      {R"({"radio1":{"interfaces":[{"ifname":"wlan9"}]},"radio0":{"interfaces":[]}})",
       R"({"radio1":{"interfaces":[{"ifname":"wlan9"}],)" IW(11)
       R"(},"radio0":{"interfaces":[],)" IW(10) "}}"},
      // No backend for the radio either: the copied status alone.
      {R"({"radio7":{"up":false,"interfaces":[{"ifname":"wlan7"}]}})",
       R"({"radio7":{"up":b:0,"interfaces":[{"ifname":"wlan7"}]}})"},
      // An "ifname" that is no text names nothing but is still copied.
      {R"({"radio0":{"interfaces":[{"ifname":5},{"ifname":{"a":"wlan0"}}]}})",
       R"({"radio0":{"interfaces":[{"ifname":i32:5},{"ifname":{"a":"wlan0"}}],)" IW(10) "}}"},
  };
  for (const auto &[in, expected] : cases)
    EXPECT_EQ(walk_json(in), expected) << in;
}

TEST_F(Walk, TwoIfnamesBothKeptSecondLookedUp) {
  // Built by hand, because a JSON object parsed with json-c keeps one value per key and could not
  // deliver "ifname" twice.
  void *radio = blobmsg_open_table(&in_, "radio0");
  void *list = blobmsg_open_array(&in_, "interfaces");
  // Elements of an array have no name, hence the null pointer.
  void *iface = blobmsg_open_table(&in_, nullptr);
  blobmsg_add_string(&in_, "ifname", "wlan0");
  blobmsg_add_string(&in_, "section", "x");
  blobmsg_add_string(&in_, "ifname", "wlan1");
  // Tables and arrays are closed from the inside out, since closing one fixes its length and
  // returns to the container around it.
  blobmsg_close_table(&in_, iface);
  blobmsg_close_array(&in_, list);
  blobmsg_close_table(&in_, radio);
  // Both names are copied in their places, but the details show channel 2, that of wlan1: the
  // later "ifname" is the one looked up, for the interface and then for the radio.
  EXPECT_EQ(walk(), R"({"radio0":{"interfaces":[{"ifname":"wlan0","section":"x","ifname":"wlan1",)"
                    IW(2) "}]," IW(2) "}}");
}

// Finds an attribute by name inside a container.
struct blob_attr *child(struct blob_attr *container, const char *name) {
  // The result points into the message itself, so changing it damages the message in place. The
  // callers below use it without a null check, so the names they ask for must exist in kDamaged.
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, container, rem)
    if (std::string(blobmsg_name(cur)) == name)
      return cur;
  return nullptr;
}

struct blob_attr *nth(struct blob_attr *container, int n) {
  struct blob_attr *cur;
  size_t rem;
  // Counts from zero: nth(list, 1) is the second element.
  blobmsg_for_each_attr(cur, container, rem)
    if (n-- == 0)
      return cur;
  return nullptr;
}

void set_raw_len(struct blob_attr *attr, uint32_t len) {
  // The word is stored big-endian and holds the length in its low bits, with the id and a flag
  // above them. Only the length is replaced, so the attribute keeps its type; len counts the
  // header too and has to fit into the mask.
  uint32_t id_len = be32_to_cpu(attr->id_len);
  attr->id_len = cpu_to_be32((id_len & ~(uint32_t)BLOB_ATTR_LEN_MASK) | len);
}

// The entries behind the damaged ones are there to show how far the damage reaches: "after" and
// "last" follow the interfaces in radio0, and radio1 follows radio0 at the top level.
const char *const kDamaged =
    R"({"radio0":{"up":true,"interfaces":[{"ifname":"wlan0"},{"ifname":"wlan1"},{"ifname":"wlan1"}],)"
    R"("after":1,"last":2},"radio1":{"x":1}})";

TEST_F(Walk, TruncatedAttributeEndsItsContainerOnly) {
  struct Case {
    const char *what;
    std::function<void(struct blob_attr *root)> damage;
    const char *expected;
  };
  // The rule behind the expected texts is that a bad attribute hides itself and whatever follows
  // it in the same container, while the containers around it go on. With "after" broken, "last" is
  // lost as well, but radio0 still gets its details and radio1 is still walked.
  const Case cases[] = {
      {"second interface longer than what remains of the array",
       [](struct blob_attr *root) {
         struct blob_attr *second = nth(child(child(root, "radio0"), "interfaces"), 1);
         // Only one small interface follows in the array, so 64 extra bytes reach beyond its end.
         // The third interface is lost along with the second, and the radio takes its details from
         // wlan0.
         set_raw_len(second, blob_raw_len(second) + 64);
       },
       R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0",)" IW(1)
       R"(}],"after":i32:1,"last":i32:2,)" IW(1) R"(},"radio1":{"x":i32:1,)" IW(11) "}}"},
      {"entry shorter than an attribute header",
       [](struct blob_attr *root) { set_raw_len(child(child(root, "radio0"), "after"), 2); },
       R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)"
       IW(2) R"(},{"ifname":"wlan1",)" IW(2) R"(}],)" IW(1) R"(},"radio1":{"x":i32:1,)" IW(11)
       "}}"},
      {"name longer than its attribute",
       [](struct blob_attr *root) {
         struct blob_attr *after = child(child(root, "radio0"), "after");
         // The data of the attribute begins with the blobmsg header, which holds the length of the
         // name that follows it.
         auto *hdr = static_cast<struct blobmsg_hdr *>(blob_data(after));
         // The real name has five characters; 200 would run far past the end of this small
         // attribute.
         hdr->namelen = cpu_to_be16(200);
       },
       R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)"
       IW(2) R"(},{"ifname":"wlan1",)" IW(2) R"(}],)" IW(1) R"(},"radio1":{"x":i32:1,)" IW(11)
       "}}"},
      {"last radio overruns the message",
       [](struct blob_attr *root) {
         struct blob_attr *radio1 = child(root, "radio1");
         // radio1 is the last entry, so even four more bytes go past the end of the message. It is
         // then dropped whole, not copied in part.
         set_raw_len(radio1, blob_raw_len(radio1) + 4);
       },
       R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)"
       IW(2) R"(},{"ifname":"wlan1",)" IW(2) R"(}],"after":i32:1,"last":i32:2,)" IW(1) "}}"},
      {"ifname text without its terminating zero",
       [](struct blob_attr *root) {
         struct blob_attr *ifname = child(nth(child(child(root, "radio0"), "interfaces"), 0), "ifname");
         char *text = static_cast<char *>(blobmsg_data(ifname));
         // This length counts the terminating zero, so the six bytes of "wlan0" all become 'w'.
         size_t len = blobmsg_data_len(ifname);
         memset(text, 'w', len);
       },
       nullptr},
  };
  for (const Case &c : cases) {
    // The message is rebuilt for each case, because the damage is done in place and would
    // otherwise add up.
    blob_buf_init(&in_, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&in_, kDamaged));
    c.damage(in_.head);
    std::string got = walk();
    // A null expected text marks the case that is judged by the radio's details alone. They must
    // show channel 2, because the first interface names nothing and wlan1 is the next one with
    // details.
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.what;
    } else {
      // Copied as it came, but it names nothing: no details for it.
      EXPECT_EQ(typed_at(out_.head, {"radio0", "iwinfo"}), "{\"channel\":i32:2}") << c.what;
    }
  }
}

}  // namespace

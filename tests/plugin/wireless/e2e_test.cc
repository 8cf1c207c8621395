// getWirelessDevices over the bus: rpcd with the plugin, network.wireless
// served by ubus-fixture, libiwinfo by the stand-in.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "cases.h"
#include "harness.h"
#include "iwinfo_fixture.h"

using namespace kiv::test;
using namespace wireless_test;

namespace {

// The argument is stringized, so IW(11) gives "iwinfo":{"channel":i32:11}. It expands to adjacent
// literals and can be spliced between raw strings.
#define IW(ch) "\"iwinfo\":{\"channel\":i32:" #ch "}"

// First of all members: nothing may start outside the sandbox.
struct Sandboxed {
  Sandboxed() { require_sandbox(); }
};

// Members are built in declaration order: the sandbox check, then the bus, then iw_ and status_,
// whose paths come from bus_.dir(). Moving bus_ below either of them would read it before it
// exists. Tests rewrite both fixture files while rpcd and the service keep running, so one start()
// serves many cases.
class WirelessBus : public ::testing::Test {
 protected:
  WirelessBus() : iw_(bus_.dir() + "/iwinfo"), status_(bus_.dir() + "/network.wireless.json") {}

  // network.wireless answering "status" as `method` says.
  void serve(const std::string &method) {
    // For example, serve_reply("{}") leaves {"methods":{"status":{"reply":{}}}} in the file.
    write_text(status_, R"({"methods":{"status":)" + method + "}}");
  }
  void serve_reply(const std::string &reply) { serve(R"({"reply":)" + reply + "}"); }

  // rpcd finding libiwinfo.so in `lib_dir`, by default the stand-in's own.
  void start(const std::string &lib_dir = paths::iwinfo(), bool service = true) {
    // Each test that starts the service has written status_ beforehand.
    if (service)
      bus_.start_service("network.wireless", status_);
    // The dynamic loader takes LD_LIBRARY_PATH from the environment the process starts with. A
    // running rpcd therefore keeps its lib_dir, and a test can change only what lies in that
    // folder.
    bus_.start_rpcd({"LD_LIBRARY_PATH=" + lib_dir, "IWINFO_FIXTURE=" + iw_.fixture_path(),
                     "IWINFO_CLOSE_COUNT=" + iw_.close_path()});
  }

  // The answer of one call, typed; "status N" when it fails.
  std::string answer() {
    // A failure that still carried data reads "status 4 with data", so comparing with plain
    // "status 4" also checks that nothing was sent. Two replies read "replies: 2" and match no
    // expected answer.
    Reply r = bus_.call("kiv-rpc", "getWirelessDevices");
    if (r.status != 0)
      return "status " + std::to_string(r.status) + (r.typed.empty() ? "" : " with data");
    return r.typed.size() == 1 ? r.typed[0] : "replies: " + std::to_string(r.typed.size());
  }

  Sandboxed sandboxed_;
  Bus bus_;
  IwinfoFixture iw_;
  std::string status_;
};

TEST_F(WirelessBus, WalkCases) {
  iw_.set(walk_backends());
  serve_reply("{}");
  start();
  for (const WalkCase &c : walk_cases) {
    serve_reply(c.status);
    EXPECT_EQ(answer(), c.expected) << c.status;
  }
}

const char *const one_interface_status = R"({"radio0":{"interfaces":[{"ifname":"wlan0"}]}})";

// The answer for one_interface_status with these interface and radio details.
std::string one_interface(const std::string &iface, const std::string &radio) {
  // Details come last in both tables: after ifname in the interface, after interfaces in the
  // radio.
  return R"({"radio0":{"interfaces":[{"ifname":"wlan0","iwinfo":)" + iface +
         "}],\"iwinfo\":" + radio + "}}";
}

TEST_F(WirelessBus, BitTables) {
  serve_reply(one_interface_status);
  start();
  for (const BitCase &c : bit_cases) {
    // Only wlan0 has a backend, and it knows a single operation. The radio's details are expected
    // from that interface too, since radio0 has no entry of its own.
    iw_.set({{"wlan0", {{c.op, c.value}}}});
    std::string entry = std::string("{\"") + c.key + "\":" + c.expected + "}";
    // "encryption" belongs to the full set only.
    std::string radio = std::string(c.key) == "encryption" ? "{}" : entry;
    EXPECT_EQ(answer(), one_interface(entry, radio)) << c.op << " = " << c.value;
  }
}

TEST_F(WirelessBus, FullAndRadioSetsEachFailingOperationLeftOut) {
  serve_reply(one_interface_status);
  start();
  iw_.set({{"wlan0", full_ops()}});
  EXPECT_EQ(answer(), one_interface(iwinfo_typed(false), iwinfo_typed(true)));
  for (const Entry &e : entry_cases) {
    // A fresh copy each round, so just one operation fails at a time and the key passed to
    // iwinfo_typed is the only one missing.
    Ops ops = full_ops();
    ops[e.op] = R"({"fail":-1})";
    iw_.set({{"wlan0", ops}});
    EXPECT_EQ(answer(), one_interface(iwinfo_typed(false, e.key), iwinfo_typed(true, e.key)))
        << e.op;
  }
}

// With no interfaces listed, the backend is found under the radio's own name.
TEST_F(WirelessBus, HardwareIdAndName) {
  serve_reply(R"({"radio0":{"up":true}})");
  start();
  // The ids 65535 and 32768 lie above the signed 16-bit range and would come out as -1 and -32768
  // if read as signed. A missing name leaves the id alone in the table, while a failing id drops
  // the whole hardware table even though the name could be had.
  const std::pair<Ops, const char *> cases[] = {
      {{{"hardware_id", "[5315, 30997, 5315, 30997]"}, {"hardware_name", R"("MediaTek MT7915E")"}},
       R"({"hardware":{"id":[i32:5315,i32:30997,i32:5315,i32:30997],"name":"MediaTek MT7915E"}})"},
      {{{"hardware_id", "[65535, 32768, 1, 0]"}},
       R"({"hardware":{"id":[i32:65535,i32:32768,i32:1,i32:0]}})"},
      {{{"hardware_id", R"({"fail":-1})"}, {"hardware_name", R"("MediaTek MT7915E")"}}, "{}"},
  };
  for (const auto &[ops, expected] : cases) {
    iw_.set({{"radio0", ops}});
    EXPECT_EQ(answer(), std::string(R"({"radio0":{"up":b:1,"iwinfo":)") + expected + "}}");
  }
}

TEST_F(WirelessBus, NoBackendNoDetailsNoClose) {
  // The only backend is for a name the status never mentions, so the reply must come through
  // unchanged, the empty radio1 included.
  iw_.set({{"phy9", full_ops()}});
  serve_reply(
      R"({"radio0":{"up":true,"interfaces":[{"ifname":"wlan0","mode":"ap"}]},"radio1":{}})");
  start();
  EXPECT_EQ(answer(),
            R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0","mode":"ap"}]},"radio1":{}})");
  EXPECT_EQ(iw_.closes(), 0);
  // closes() gives 0 for a missing file as well as for a written zero; this tells the two apart.
  EXPECT_FALSE(std::filesystem::exists(iw_.close_path()));
}

TEST_F(WirelessBus, LibraryAbsentAtFirstInstalledLater) {
  const std::string lib_dir = bus_.dir() + "/lib";
  std::filesystem::create_directories(lib_dir);
  iw_.set(walk_backends());
  serve_reply(one_interface_status);
  start(lib_dir);
  EXPECT_EQ(answer(), R"({"radio0":{"interfaces":[{"ifname":"wlan0"}]}})");
  // Asked twice, so that a second failed attempt to load the library is covered as well.
  EXPECT_EQ(answer(), R"({"radio0":{"interfaces":[{"ifname":"wlan0"}]}})");
  // The library arrives while rpcd is running. The next call must find it, so an earlier failure
  // may not be remembered until a restart.
  std::filesystem::copy_file(paths::iwinfo() + "/libiwinfo.so", lib_dir + "/libiwinfo.so");
  EXPECT_EQ(answer(), one_interface(R"({"channel":i32:1})", R"({"channel":i32:1})"));
  // Only the third call reached a backend: one close for the interface and one for the radio.
  EXPECT_EQ(iw_.closes(), 2);
}

TEST_F(WirelessBus, UpstreamFailures) {
  // Not on the bus: status 4 and no data.
  start(paths::iwinfo(), false);
  EXPECT_EQ(answer(), "status 4");

  struct Case {
    const char *what;
    const char *method;
    const char *expected;
  };
  // An upstream failure is not passed on: the call succeeds with an empty table. Data that arrived
  // before an error status still counts, so radio1 appears with its details in spite of status 2.
  const Case cases[] = {
      {"fails without data", R"({"status":4})", "{}"},
      {"ends without data", R"({"replies":[]})", "{}"},
      {"silent for 2000 ms", R"({"never":true})", "{}"},
      {"data, then an error status", R"({"reply":{"radio1":{"up":false}},"status":2})",
       R"({"radio1":{"up":b:0,)" IW(11) "}}"},
      {"two replies: the first counts", R"({"replies":[{"radio0":{}},{"radio1":{}}]})",
       "{\"radio0\":{" IW(10) "}}"},
  };
  iw_.set(walk_backends());
  serve_reply("{}");
  // The service joins the bus after rpcd, and the same rpcd that just answered status 4 must now
  // reach it.
  bus_.start_service("network.wireless", status_);
  for (const Case &c : cases) {
    serve(c.method);
    EXPECT_EQ(answer(), c.expected) << c.what;
  }
}

TEST_F(WirelessBus, OverlappingRequestsEachGetTheirAnswer) {
  iw_.set(walk_backends());
  // Held long enough that all calls are open at once.
  serve(R"({"reply":{"radio0":{"interfaces":[{"ifname":"wlan1"}]}},"delay_ms":300})");
  start();
  const std::string out = bus_.dir() + "/out";
  std::string cmd;
  for (int i = 0; i < 4; i++)
    cmd += shell_quote(paths::ubus()) + " -s " + bus_.socket() +
           " call kiv-rpc getWirelessDevices > " + out + std::to_string(i) + " & ";
  // Each command ends in "&", and a wait without operands returns 0 whatever its children
  // returned. The calls are therefore judged by their output files below.
  ASSERT_EQ(sh(cmd + "wait"), 0);
  // The ubus tool prints plain JSON without type marks, so the channel reads 2 and not i32:2.
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(
        sh_out("jq -c . " + out + std::to_string(i)),
        R"({"radio0":{"interfaces":[{"ifname":"wlan1","iwinfo":{"channel":2}}],"iwinfo":{"channel":2}}})"
        "\n")
        << i;
  // Four calls with two lookups each, one for wlan1 and one for the radio.
  EXPECT_EQ(iw_.closes(), 8);
}

// Covers the attribute's header as well as its data, high digit first: the byte 0x3f becomes "3f".
std::string hex(const struct blob_attr *attr) {
  static const char digits[] = "0123456789abcdef";
  const auto *bytes = reinterpret_cast<const unsigned char *>(attr);
  std::string out;
  for (size_t i = 0; i < blob_raw_len(attr); i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST_F(WirelessBus, TruncatedAttributeInTheStatus) {
  iw_.set(walk_backends());
  serve_reply("{}");
  start();
  for (const DamageCase &c : damage_cases) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&b, damaged_status));
    c.damage(b.head);
    // Sent as raw bytes because JSON text cannot express a damaged length. The buffer may be freed
    // only after this, since hex() reads from it.
    serve(R"({"raw_hex":[")" + hex(b.head) + R"("]})");
    blob_buf_free(&b);
    EXPECT_EQ(answer(), c.expected) << c.what;
    EXPECT_TRUE(bus_.rpcd_running());
  }
}

TEST_F(WirelessBus, DemoRouter) {
  const std::string demo = KIV_SOURCE_DIR "/scripts/demo-data/wireless";
  // Overwriting is needed: the IwinfoFixture constructor has already put an empty "{}" here.
  std::filesystem::copy_file(demo + "/iwinfo.json", iw_.fixture_path(),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(demo + "/network.wireless.json", status_,
                             std::filesystem::copy_options::overwrite_existing);
  start();
  // Calls the bus directly instead of answer(), because jq needs plain JSON and the typed form is
  // not valid JSON.
  Reply r = bus_.call("kiv-rpc", "getWirelessDevices");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.json.size(), 1u);
  write_text(bus_.dir() + "/answer.json", r.json[0]);
  auto jq = [&](const std::string &filter) {
    return sh_out("jq -c '" + filter + "' " + bus_.dir() + "/answer.json");
  };
  // keys_unsorted keeps the order of the answer, where keys would sort it and hide a wrong order.
  EXPECT_EQ(jq("keys_unsorted"), "[\"radio0\",\"radio1\"]\n");
  EXPECT_EQ(jq("[.[] | .interfaces[] | .ifname]"), "[\"wlan0\",\"wlan1\",\"wlan1-1\"]\n");
  // Details are always the last entry of their table.
  EXPECT_EQ(jq("[.[] | (keys_unsorted | last), (.interfaces[] | keys_unsorted | last)] | unique"),
            "[\"iwinfo\"]\n");
  EXPECT_EQ(jq("[.radio0.iwinfo.channel, .radio1.iwinfo.channel, .radio1.iwinfo.phy]"),
            "[6,36,\"phy1\"]\n");
  EXPECT_EQ(jq(".radio1.interfaces[0].iwinfo.encryption"),
            "{\"enabled\":true,\"wpa\":[2,3],\"authentication\":[\"psk\",\"sae\"],\"ciphers\":["
            "\"ccmp\"]}\n");
  EXPECT_EQ(jq(".radio1.interfaces[1].iwinfo | [.ssid, .mode, has(\"signal\"), has(\"bitrate\"), "
               ".encryption]"),
            "[\"kiv-guest\",\"Master\",false,false,{\"enabled\":false}]\n");
  EXPECT_EQ(jq(".radio0.iwinfo | has(\"ssid\")"), "false\n");
  // Five lookups found a backend: three interfaces and two radios.
  EXPECT_EQ(iw_.closes(), 5);
}

}  // namespace

// wireless_add_details against the libiwinfo stand-in (on LD_LIBRARY_PATH).
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cases.h"
#include "iwinfo_fixture.h"
#include "typed.h"
#include "wireless/wireless.h"

using namespace wireless_test;

namespace {

class Details : public ::testing::Test {
 protected:
  Details() : iw_(KIV_WIRELESS_TEST_DIR "/details") {
    setenv("IWINFO_FIXTURE", iw_.fixture_path().c_str(), 1);
    setenv("IWINFO_CLOSE_COUNT", iw_.close_path().c_str(), 1);
    setenv("IWINFO_CALL_LOG", iw_.log_path().c_str(), 1);
    blob_buf_init(&buf_, 0);
  }
  ~Details() override { blob_buf_free(&buf_); }

  // The details of wlan0 served by `ops`, as typed JSON.
  std::string details(const Ops &ops, bool radio_only = false) {
    iw_.set({{"wlan0", ops}});
    blob_buf_init(&buf_, 0);
    added_ = wireless_add_details(&buf_, "wlan0", radio_only);
    return typed_json(buf_.head);
  }
  std::string at(std::initializer_list<const char *> path) { return typed_at(buf_.head, path); }

  IwinfoFixture iw_;
  struct blob_buf buf_ = {};
  bool added_ = false;
};

TEST_F(Details, FullAndRadioSetsInOrder) {
  EXPECT_EQ(details(full_ops(), false), "{\"iwinfo\":" + iwinfo_typed(false) + "}");
  EXPECT_TRUE(added_);
  iw_.clear_log();
  EXPECT_EQ(details(full_ops(), true), "{\"iwinfo\":" + iwinfo_typed(true) + "}");
  EXPECT_TRUE(added_);
  // The radio set never asks for what only an interface has.
  for (const std::string &call : iw_.calls())
    for (const char *op :
         {"quality", "quality_max", "bitrate", "mode", "ssid", "bssid", "encryption"})
      EXPECT_NE(call, std::string(op) + " wlan0");
}

TEST_F(Details, BitTables) {
  for (const BitCase &c : bit_cases) {
    std::string expected = std::string("{\"iwinfo\":{\"") + c.key + "\":" + c.expected + "}}";
    EXPECT_EQ(details({{c.op, c.value}}), expected) << c.op << " = " << c.value;
  }
}

TEST_F(Details, FailingOperationLeavesOutItsEntryOnly) {
  for (const Entry &e : entry_cases) {
    // Any result but 0 is a failure, a positive one too.
    for (const char *failure : {R"({"fail":-1})", R"({"fail":1})"}) {
      Ops ops = full_ops();
      ops[e.op] = failure;
      EXPECT_EQ(details(ops), "{\"iwinfo\":" + iwinfo_typed(false, e.key) + "}")
          << e.op << " " << failure;
      EXPECT_TRUE(added_) << e.op;
    }
  }
  // Every operation failing still adds the table.
  EXPECT_EQ(details({{"ssid", R"({"fail":-1})"}}), R"({"iwinfo":{}})");
  EXPECT_TRUE(added_);
}

TEST_F(Details, Hardware) {
  // A failing hardware_id hides the name, which is then not even asked for.
  Ops ops = full_ops();
  ops["hardware_id"] = R"({"fail":-1})";
  iw_.clear_log();
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware"}), "<absent>");
  for (const std::string &call : iw_.calls())
    EXPECT_NE(call, "hardware_name wlan0");

  ops = full_ops();
  ops["hardware_name"] = R"({"fail":-1})";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware"}), R"({"id":[i32:5315,i32:30997,i32:5315,i32:30997]})");

  // 16-bit ids are widened without sign.
  ops = full_ops();
  ops["hardware_id"] = "[65535, 32768, 0, 1]";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware", "id"}), "[i32:65535,i32:32768,i32:0,i32:1]");

  // The whole record comes back, "compatible" too (here filling its field
  // without a terminating zero); the answer does not report it.
  for (const std::string &compatible : {std::string("mediatek,mt7915e"), std::string(200, 'c')}) {
    ops = full_ops();
    ops["hardware_id"] = "[5315, 30997, 5315, 30997, \"" + compatible + "\"]";
    EXPECT_EQ(details(ops), "{\"iwinfo\":" + iwinfo_typed(false) + "}") << compatible;
  }
}

TEST_F(Details, Mode) {
  const std::pair<const char *, const char *> cases[] = {
      {"0", R"("Unknown")"},
      {"3", R"("Client")"},
      {"9", R"("P2P Go")"},
      // not an index: left out, never read
      {"-1", "<absent>"},
      {"-2147483648", "<absent>"},
      // past the table's IWINFO_OPMODE_COUNT texts
      {"10", "<absent>"},
      {"2147483647", "<absent>"},
  };
  for (const auto &[mode, expected] : cases) {
    Ops ops = full_ops();
    ops["mode"] = mode;
    details(ops);
    EXPECT_EQ(at({"iwinfo", "mode"}), expected) << mode;
    EXPECT_EQ(at({"iwinfo", "ssid"}), R"("Office")") << mode;
  }
}

TEST_F(Details, NegativeValuesKeepTheirSign) {
  Ops ops = full_ops();
  ops["txpower_offset"] = "-3";
  ops["frequency_offset"] = "-2147483648";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "txpower_offset"}), "i32:-3");
  EXPECT_EQ(at({"iwinfo", "frequency_offset"}), "i32:-2147483648");
}

TEST_F(Details, TextFillingTheWholeBufferEndsThere) {
  // The library writes no terminating zero when the text fills its buffer.
  const std::string longest(IWINFO_BUFSIZE, 'x');
  Ops ops = full_ops();
  ops["ssid"] = "\"" + longest + "\"";
  ops["country"] = "\"" + longest + "yz\"";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "ssid"}), "\"" + longest + "\"");
  EXPECT_EQ(at({"iwinfo", "country"}), "\"" + longest + "\"");
  EXPECT_EQ(at({"iwinfo", "bssid"}), R"("02:11:22:33:44:55")");
}

TEST_F(Details, NoBackendAddsNothingAndDoesNotClose) {
  iw_.set({{"wlan1", full_ops()}});
  blob_buf_init(&buf_, 0);
  EXPECT_FALSE(wireless_add_details(&buf_, "wlan0", false));
  EXPECT_FALSE(wireless_add_details(&buf_, "radio0", true));
  EXPECT_EQ(typed_json(buf_.head), "{}");
  EXPECT_EQ(iw_.closes(), 0);

  // Each lookup that found a backend closes it once.
  EXPECT_TRUE(wireless_add_details(&buf_, "wlan1", false));
  EXPECT_TRUE(wireless_add_details(&buf_, "wlan1", true));
  EXPECT_EQ(iw_.closes(), 2);
  EXPECT_EQ(iw_.calls().back(), "close");
}

TEST_F(Details, EveryOperationGetsTheNameUnchanged) {
  iw_.set({{"phy0-ap0", full_ops()}});
  iw_.clear_log();
  blob_buf_init(&buf_, 0);
  ASSERT_TRUE(wireless_add_details(&buf_, "phy0-ap0", false));
  std::vector<std::string> calls = iw_.calls();
  // backend, twenty operations, close.
  ASSERT_EQ(calls.size(), 22u);
  EXPECT_EQ(calls.front(), "backend phy0-ap0");
  for (size_t i = 1; i + 1 < calls.size(); i++)
    EXPECT_NE(calls[i].find(" phy0-ap0"), std::string::npos) << calls[i];
  EXPECT_EQ(calls.back(), "close");
}

TEST_F(Details, OnlyTheOperationsTheAnswerNeedsAreCalled) {
  // The stand-in serves the operations nobody should call as well.
  Ops ops = full_ops();
  for (const char *op : {"center_chan1", "center_chan2", "mbssid_support", "htmode"})
    ops[op] = "1";
  iw_.set({{"wlan0", ops}});
  const std::vector<std::string> used = {
      "signal",         "noise",     "channel",          "country",    "phyname",    "txpower",
      "txpower_offset", "frequency", "frequency_offset", "hwmodelist", "htmodelist", "hardware_id",
      "hardware_name",  "quality",   "quality_max",      "bitrate",    "mode",       "ssid",
      "bssid",          "encryption"};
  for (bool radio_only : {false, true}) {
    iw_.clear_log();
    blob_buf_init(&buf_, 0);
    ASSERT_TRUE(wireless_add_details(&buf_, "wlan0", radio_only));
    std::vector<std::string> expected = {"backend wlan0"};
    for (size_t i = 0; i < (radio_only ? 13u : used.size()); i++)
      expected.push_back(used[i] + " wlan0");
    expected.push_back("close");
    EXPECT_EQ(iw_.calls(), expected) << radio_only;
  }
}

}  // namespace

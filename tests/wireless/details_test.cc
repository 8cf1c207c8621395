// wireless_add_details against the libiwinfo stand-in (on LD_LIBRARY_PATH).
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iwinfo_fixture.h"
#include "typed.h"
#include "wireless/wireless.h"

using namespace wireless_test;

namespace {

// The expected text is compared byte for byte, so it fixes the order of the entries and their blob
// types as well as their values. A new entry in the answer has to be added here at its exact
// place.
const char *const kFull =
    R"({"iwinfo":{"signal":i32:-52,"noise":i32:-95,"channel":i32:36,"country":"DE","phy":"phy1",)"
    R"("txpower":i32:20,"txpower_offset":i32:0,"frequency":i32:5180,"frequency_offset":i32:0,)"
    R"("hwmodes":["ac","a","n"],"htmodes":["HT20","HT40","VHT20","VHT40","VHT80"],)"
    R"("hardware":{"id":[i32:5315,i32:30997,i32:5315,i32:30997],"name":"MediaTek MT7915E"},)"
    R"("quality":i32:58,"quality_max":i32:70,"bitrate":i32:866700,"mode":"Master",)"
    R"("ssid":"Office","bssid":"02:11:22:33:44:55",)"
    R"("encryption":{"enabled":b:1,"wpa":[i32:2],"authentication":["psk"],"ciphers":["ccmp"]}}})";

// The first twelve entries of kFull, ending with the hardware; the seven that follow there belong
// to an interface only.
const char *const kRadio =
    R"({"iwinfo":{"signal":i32:-52,"noise":i32:-95,"channel":i32:36,"country":"DE","phy":"phy1",)"
    R"("txpower":i32:20,"txpower_offset":i32:0,"frequency":i32:5180,"frequency_offset":i32:0,)"
    R"("hwmodes":["ac","a","n"],"htmodes":["HT20","HT40","VHT20","VHT40","VHT80"],)"
    R"("hardware":{"id":[i32:5315,i32:30997,i32:5315,i32:30997],"name":"MediaTek MT7915E"}}})";

// Each test describes the backends through iw_, lets wireless_add_details fill buf_, and then
// compares the typed text of the result. buf_ keeps the last answer, so at() and iwinfo_keys() can
// look into it after details() has returned.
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
    // Starting the buffer again drops the previous answer; without this a second call in one test
    // would append another "iwinfo" to the first.
    blob_buf_init(&buf_, 0);
    added_ = wireless_add_details(&buf_, "wlan0", radio_only);
    return typed_table(buf_.head);
  }
  std::string at(std::initializer_list<const char *> path) { return typed_at(buf_.head, path); }

  IwinfoFixture iw_;
  // Zeroed because blob_buf_init keeps the memory and the grow callback it finds in the struct,
  // and garbage there would be taken for a real buffer.
  struct blob_buf buf_ = {};
  bool added_ = false;
};

TEST_F(Details, FullAndRadioSetsInOrder) {
  EXPECT_EQ(details(full_ops(), false), kFull);
  EXPECT_TRUE(added_);
  EXPECT_EQ(details(full_ops(), true), kRadio);
  EXPECT_TRUE(added_);
  // The radio set never asks for what only an interface has.
  for (const std::string &call : iw_.calls())
    for (const char *op : {"quality", "quality_max", "bitrate", "mode", "ssid", "bssid", "encryption"})
      EXPECT_NE(call, std::string(op) + " wlan0");
}

// One operation's reply is replaced by value, written as fixture text, and the entry found at path
// must then have the typed form expected.
struct BitCase {
  const char *op;
  const char *value;
  std::vector<const char *> path;
  const char *expected;
};

// Each listed bit that is set adds one name, in the order of the lookup table and not of the bits.
// For example auth_suites 5 is 4 + 1 and gives "psk" before "none", and wpa_version 6 is 4 + 2 and
// gives the versions 2 and 3.
TEST_F(Details, BitTables) {
  // The ciphers are the union of the group and pair masks: 196 (128 + 64 + 4) with 8 gives four
  // names, and 16 in both gives "ccmp" once. A wpa_version of 0 selects the "wep" form built from
  // auth_algs, and enabled 0 leaves out everything but the flag itself.
  const BitCase cases[] = {
      {"hwmodelist", "31", {"iwinfo", "hwmodes"}, R"(["ac","a","b","g","n"])"},
      {"hwmodelist", "0", {"iwinfo", "hwmodes"}, "[]"},
      {"hwmodelist", "96", {"iwinfo", "hwmodes"}, "[]"},  // only unlisted bits
      {"htmodelist", "127", {"iwinfo", "htmodes"},
       R"(["HT20","HT40","VHT20","VHT40","VHT80","VHT80+80","VHT160"])"},
      {"htmodelist", "0", {"iwinfo", "htmodes"}, "[]"},
      {"encryption", R"({"enabled":0,"wpa_version":2,"auth_suites":4,"pair_ciphers":16})",
       {"iwinfo", "encryption"}, R"({"enabled":b:0})"},
      {"encryption",
       R"({"enabled":1,"wpa_version":0,"auth_algs":3,"group_ciphers":2,"pair_ciphers":32})",
       {"iwinfo", "encryption"},
       R"({"enabled":b:1,"wep":["open","shared"],"ciphers":["wep-40","wep-104"]})"},
      {"encryption",
       R"({"enabled":1,"wpa_version":6,"auth_suites":12,"group_ciphers":16,"pair_ciphers":16})",
       {"iwinfo", "encryption"},
       R"({"enabled":b:1,"wpa":[i32:2,i32:3],"authentication":["psk","sae"],"ciphers":["ccmp"]})"},
      {"encryption", R"({"enabled":1,"wpa_version":7,"auth_suites":0,"group_ciphers":16})",
       {"iwinfo", "encryption", "authentication"}, R"(["none"])"},
      {"encryption", R"({"enabled":1,"wpa_version":7,"auth_suites":5})",
       {"iwinfo", "encryption", "authentication"}, R"(["psk","none"])"},
      {"encryption", R"({"enabled":1,"wpa_version":1,"auth_suites":18})",
       {"iwinfo", "encryption", "authentication"}, R"(["802.1x","owe"])"},
      {"encryption", R"({"enabled":1,"wpa_version":7})", {"iwinfo", "encryption", "wpa"},
       "[i32:1,i32:2,i32:3]"},
      {"encryption", R"({"enabled":1,"wpa_version":2,"group_ciphers":0,"pair_ciphers":0})",
       {"iwinfo", "encryption", "ciphers"}, R"(["none"])"},
      {"encryption", R"({"enabled":1,"wpa_version":2,"group_ciphers":1,"pair_ciphers":16})",
       {"iwinfo", "encryption", "ciphers"}, R"(["ccmp","none"])"},
      {"encryption", R"({"enabled":1,"wpa_version":1,"group_ciphers":196,"pair_ciphers":8})",
       {"iwinfo", "encryption", "ciphers"}, R"(["tkip","wrap","aes-ocb","ckip"])"},
      {"encryption", R"({"enabled":1,"wpa_version":0,"auth_algs":0,"group_ciphers":2})",
       {"iwinfo", "encryption"}, R"({"enabled":b:1,"wep":[],"ciphers":["wep-40"]})"},
  };
  for (const BitCase &c : cases) {
    // A fresh copy for each case, so a value replaced in one does not carry over into the next.
    Ops ops = full_ops();
    ops[c.op] = c.value;
    details(ops);
    const struct blob_attr *head = buf_.head;
    std::string value = "<absent>";
    // typed_at takes an initializer_list, which cannot be made from a vector at run time, so each
    // path length is spelled out. A path of any other length would leave the value at "<absent>".
    switch (c.path.size()) {
    case 2: value = typed_at(head, {c.path[0], c.path[1]}); break;
    case 3: value = typed_at(head, {c.path[0], c.path[1], c.path[2]}); break;
    }
    EXPECT_EQ(value, c.expected) << c.op << " = " << c.value;
  }
}

// The keys of "iwinfo", in order.
std::vector<std::string> iwinfo_keys(const struct blob_attr *head) {
  std::vector<std::string> keys;
  const struct blob_attr *iwinfo = nullptr, *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(head), rem)
    if (std::string(blobmsg_name(cur)) == "iwinfo")
      iwinfo = cur;
  // Without an "iwinfo" entry the list stays empty, which a caller sees as no keys rather than as
  // an error.
  if (!iwinfo)
    return keys;
  blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(iwinfo), rem)
    keys.push_back(blobmsg_name(cur));
  return keys;
}

TEST_F(Details, FailingOperationLeavesOutItsEntryOnly) {
  // Operation and key differ for phyname, hwmodelist, htmodelist and hardware_id. hardware_name is
  // not listed, because its failure removes only a part of "hardware" and not the entry.
  const std::pair<const char *, const char *> cases[] = {
      {"signal", "signal"},         {"noise", "noise"},
      {"channel", "channel"},       {"country", "country"},
      {"phyname", "phy"},           {"txpower", "txpower"},
      {"txpower_offset", "txpower_offset"}, {"frequency", "frequency"},
      {"frequency_offset", "frequency_offset"}, {"hwmodelist", "hwmodes"},
      {"htmodelist", "htmodes"},    {"hardware_id", "hardware"},
      {"quality", "quality"},       {"quality_max", "quality_max"},
      {"bitrate", "bitrate"},       {"mode", "mode"},
      {"ssid", "ssid"},             {"bssid", "bssid"},
      {"encryption", "encryption"},
  };
  details(full_ops());
  // Copied out as strings, since the calls in the loop reuse buf_.
  const std::vector<std::string> all = iwinfo_keys(buf_.head);
  ASSERT_EQ(all.size(), 19u);
  for (const auto &[op, key] : cases) {
    // Any result but 0 is a failure, a positive one too.
    for (const char *failure : {R"({"fail":-1})", R"({"fail":1})"}) {
      Ops ops = full_ops();
      ops[op] = failure;
      details(ops);
      // One failing operation does not turn the whole lookup into a failure.
      EXPECT_TRUE(added_) << op;
      std::vector<std::string> expected = all;
      // The key must be present in the full list, because erasing the end iterator is undefined.
      // Comparing the remaining vector also shows that the other entries keep their order.
      expected.erase(std::find(expected.begin(), expected.end(), key));
      EXPECT_EQ(iwinfo_keys(buf_.head), expected) << op << " " << failure;
    }
  }
}

TEST_F(Details, Hardware) {
  // A failing hardware_id hides the name, which is then not even asked for.
  Ops ops = full_ops();
  ops["hardware_id"] = R"({"fail":-1})";
  // The log is emptied so that the check below sees only the calls of this lookup.
  iw_.clear_log();
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware"}), "<absent>");
  for (const std::string &call : iw_.calls())
    EXPECT_NE(call, "hardware_name wlan0");

  ops = full_ops();
  // The reverse case is milder: with only the name failing, "hardware" stays and holds the ids
  // alone.
  ops["hardware_name"] = R"({"fail":-1})";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware"}), R"({"id":[i32:5315,i32:30997,i32:5315,i32:30997]})");

  // 16-bit ids are widened without sign.
  ops = full_ops();
  // Read as signed 16-bit numbers, 65535 would come out as -1 and 32768 as -32768.
  ops["hardware_id"] = "[65535, 32768, 0, 1]";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "hardware", "id"}), "[i32:65535,i32:32768,i32:0,i32:1]");
}

TEST_F(Details, Mode) {
  // The reply is used as an index into a table of names. The two negative values, one of them the
  // smallest 32-bit integer, must be refused before the table is touched.
  const std::pair<const char *, const char *> cases[] = {
      {"0", R"("Unknown")"}, {"3", R"("Client")"}, {"9", R"("P2P Go")"},
      {"-1", "<absent>"},    // not an index: left out, never read
      {"-2147483648", "<absent>"},
  };
  for (const auto &[mode, expected] : cases) {
    Ops ops = full_ops();
    ops["mode"] = mode;
    details(ops);
    EXPECT_EQ(at({"iwinfo", "mode"}), expected) << mode;
    // The entry after the mode is still there, so a refused index does not end the answer early.
    EXPECT_EQ(at({"iwinfo", "ssid"}), R"("Office")") << mode;
  }
}

TEST_F(Details, NegativeValuesKeepTheirSign) {
  Ops ops = full_ops();
  ops["txpower_offset"] = "-3";
  // The smallest 32-bit integer, which has no positive counterpart and so would not survive a
  // detour through its absolute value.
  ops["frequency_offset"] = "-2147483648";
  details(ops);
  EXPECT_EQ(at({"iwinfo", "txpower_offset"}), "i32:-3");
  EXPECT_EQ(at({"iwinfo", "frequency_offset"}), "i32:-2147483648");
}

TEST_F(Details, TextFillingTheWholeBufferEndsThere) {
  // The library writes no terminating zero when the text fills its buffer.
  const std::string longest(iwinfo_text_size, 'x');
  Ops ops = full_ops();
  ops["ssid"] = "\"" + longest + "\"";
  // Two characters longer than the buffer; "yz" must be cut off, leaving the same text as for the
  // ssid.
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
  // Not even an empty "iwinfo" table may be left behind when no backend is found.
  EXPECT_EQ(typed_table(buf_.head), "{}");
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
  // The twenty operations are the nineteen that own an entry plus hardware_name. The size was
  // asserted first, so front() and back() are valid.
  EXPECT_EQ(calls.front(), "backend phy0-ap0");
  // The bounds skip the first call, checked above, and the last, "close", which carries no name.
  for (size_t i = 1; i + 1 < calls.size(); i++)
    EXPECT_NE(calls[i].find(" phy0-ap0"), std::string::npos) << calls[i];
  EXPECT_EQ(calls.back(), "close");
}

}  // namespace

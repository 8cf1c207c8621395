// wireless_add_details against backends of this process: a table whose
// unused operations fail the test when called, and record operations that
// write every byte of the header's records. Built against the stand-in's
// header and against a second rendering of the same interface (shape/).
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "typed.h"
#include "wireless/wireless.h"

extern "C" int wireless_header_shape_checked(void);

#if defined(KIV_WIRELESS_SHAPE) && !defined(KIV_SHAPE_IWINFO_H)
#error "the second rendering of iwinfo.h was not the one included"
#endif

using namespace wireless_test;

namespace {

// What the backend answers with, and what it saw.
struct Backend {
  struct iwinfo_hardware_id hardware;
  struct iwinfo_crypto_entry crypto;
  int mode = 1;
  std::vector<std::string> calls;
  int closes = 0;
};
// The operations are plain function pointers with no context argument, so this global is how a
// test sets their answers and reads back the calls. The fixture resets it before each test.
Backend backend;

// Used before an operation writes, while the place still holds what the plugin put there.
bool all_zero(const char *place, size_t size) {
  for (size_t i = 0; i < size; i++)
    if (place[i])
      return false;
  return true;
}

// Every place the plugin hands over must come zero-filled, whole.
#define INT_OP(op, value)                      \
  int op##_op(const char *name, int *result) { \
    EXPECT_STREQ(name, "wlan0");               \
    EXPECT_EQ(*result, 0) << #op;              \
    backend.calls.push_back(#op);              \
    *result = (value);                         \
    return 0;                                  \
  }
// strcpy writes just the text and its terminator, so only the check on entry covers the rest of
// the IWINFO_BUFSIZE bytes.
#define TEXT_OP(op, text)                                \
  int op##_op(const char *name, char *place) {           \
    EXPECT_STREQ(name, "wlan0");                         \
    EXPECT_TRUE(all_zero(place, IWINFO_BUFSIZE)) << #op; \
    backend.calls.push_back(#op);                        \
    strcpy(place, text);                                 \
    return 0;                                            \
  }
// `record` names a member of Backend. The copy is as long as the record in the header this test is
// built with, so the plugin's place must be at least that large, and a differing layout shows up
// as wrong values in the answer.
#define RECORD_OP(op, record)                                    \
  int op##_op(const char *name, char *place) {                   \
    EXPECT_STREQ(name, "wlan0");                                 \
    EXPECT_TRUE(all_zero(place, sizeof(backend.record))) << #op; \
    backend.calls.push_back(#op);                                \
    memcpy(place, &backend.record, sizeof(backend.record));      \
    return 0;                                                    \
  }

// The value is evaluated at each call, so a test may change backend.mode after the fixture is
// built. The two bit sets match radio_set: 0x19 has three bits set for its three hwmodes, 0x41 has
// two for its two htmodes.
INT_OP(mode, backend.mode)
INT_OP(channel, 36)
INT_OP(frequency, 5180)
INT_OP(frequency_offset, -1)
INT_OP(txpower, 20)
INT_OP(txpower_offset, 2)
INT_OP(bitrate, 866700)
INT_OP(signal, -52)
INT_OP(noise, -95)
INT_OP(quality, 58)
INT_OP(quality_max, 70)
INT_OP(hwmodelist, 0x19)
INT_OP(htmodelist, 0x41)
TEXT_OP(ssid, "Office")
TEXT_OP(bssid, "02:11:22:33:44:55")
TEXT_OP(country, "DE")
TEXT_OP(hardware_name, "MediaTek MT7915E")
TEXT_OP(phyname, "phy1")
RECORD_OP(hardware_id, hardware)
RECORD_OP(encryption, crypto)

// Operations the answer does not need: any call fails the test.
#define NEVER(op, ...)                  \
  int never_##op(__VA_ARGS__) {         \
    ADD_FAILURE() << #op " was called"; \
    return -1;                          \
  }
NEVER(probe, const char *)
NEVER(center_chan1, const char *, int *)
NEVER(center_chan2, const char *, int *)
NEVER(mbssid_support, const char *, int *)
NEVER(htmode, const char *, int *)
NEVER(assoclist, const char *, char *, int *)
NEVER(txpwrlist, const char *, char *, int *)
NEVER(scanlist, const char *, char *, int *)
NEVER(freqlist, const char *, char *, int *)
NEVER(countrylist, const char *, char *, int *)
NEVER(survey, const char *, char *, int *)
NEVER(lookup_phy, const char *, char *)
NEVER(phy_path, const char *, const char **)
void never_close() {
  // Closing goes through wireless_lib.close, which close_all counts; the table's own member must
  // stay untouched.
  ADD_FAILURE() << "the table's close was called";
}

// Every operation has an entry, so a call through the wrong member either reaches a never_
// function or records another operation's name in backend.calls. The designators must keep the
// order in which the struct declares its members.
const struct iwinfo_ops strict_ops = {
    .name = "strict",
    .probe = never_probe,
    .mode = mode_op,
    .channel = channel_op,
    .center_chan1 = never_center_chan1,
    .center_chan2 = never_center_chan2,
    .frequency = frequency_op,
    .frequency_offset = frequency_offset_op,
    .txpower = txpower_op,
    .txpower_offset = txpower_offset_op,
    .bitrate = bitrate_op,
    .signal = signal_op,
    .noise = noise_op,
    .quality = quality_op,
    .quality_max = quality_max_op,
    .mbssid_support = never_mbssid_support,
    .hwmodelist = hwmodelist_op,
    .htmodelist = htmodelist_op,
    .htmode = never_htmode,
    .ssid = ssid_op,
    .bssid = bssid_op,
    .country = country_op,
    .hardware_id = hardware_id_op,
    .hardware_name = hardware_name_op,
    .encryption = encryption_op,
    .phyname = phyname_op,
    .assoclist = never_assoclist,
    .txpwrlist = never_txpwrlist,
    .scanlist = never_scanlist,
    .freqlist = never_freqlist,
    .countrylist = never_countrylist,
    .survey = never_survey,
    .lookup_phy = never_lookup_phy,
    .phy_path = never_phy_path,
    .close = never_close,
};

// A backend that leaves out all but two operations.
struct iwinfo_ops sparse() {
  // Clearing the struct first leaves every operation not assigned below as a null pointer.
  struct iwinfo_ops ops;
  memset(&ops, 0, sizeof(ops));
  ops.name = "sparse";
  ops.channel = channel_op;
  ops.ssid = ssid_op;
  return ops;
}
const struct iwinfo_ops sparse_ops = sparse();

// What lookup hands out for wlan0. A test may point it at sparse_ops; the fixture sets it back for
// the next one.
const struct iwinfo_ops *table = &strict_ops;

// Any name but wlan0 has no backend, so a changed name would make wireless_add_details fail.
const struct iwinfo_ops *lookup(const char *name) {
  return strcmp(name, "wlan0") == 0 ? table : nullptr;
}
void close_all() {
  backend.closes++;
}

// Exactly IWINFO_OPMODE_COUNT texts: reading past them is caught.
const char *const opmode_names[IWINFO_OPMODE_COUNT] = {
    "Unknown",       "Master", "Ad-Hoc",     "Client",     "Monitor",
    "Master (VLAN)", "WDS",    "Mesh Point", "P2P Client", "P2P Go",
};

// Every byte of both records set, each field telling its own place.
void fill_records() {
  // The four ids differ, so swapped fields are noticed: they appear in radio_set as 4660, 22136,
  // 39612 and 57072. The last two have their top bit set and would turn negative if widened with
  // sign.
  backend.hardware.vendor_id = 0x1234;
  backend.hardware.device_id = 0x5678;
  backend.hardware.subsystem_vendor_id = 0x9abc;
  backend.hardware.subsystem_device_id = 0xdef0;
  // Filled to the last byte, so no terminating zero is left in this field.
  memset(backend.hardware.compatible, 'c', sizeof(backend.hardware.compatible));
  backend.crypto.enabled = 1;
  // Three bits, reported as WPA versions 1, 2 and 3.
  backend.crypto.wpa_version = 0x07;
  backend.crypto.group_ciphers = 0x0102;  // GCMP, wep-40
  backend.crypto.pair_ciphers = 0x4010;   // an unnamed bit, ccmp
  backend.crypto.auth_suites = 0x1c;      // psk, sae, owe
  backend.crypto.auth_algs = 0x03;        // not read: WPA is on
  // A byte that is still zero is padding or a member not set above, and the test could then not
  // tell whether it was carried over. ASSERT_NE returns from the enclosing function and needs it
  // to be void, which is why this is not written in the constructor.
  const char *bytes = reinterpret_cast<const char *>(&backend.hardware);
  for (size_t i = 0; i < sizeof(backend.hardware); i++)
    ASSERT_NE(bytes[i], 0) << "hardware byte " << i;
  bytes = reinterpret_cast<const char *>(&backend.crypto);
  for (size_t i = 0; i < sizeof(backend.crypto); i++)
    ASSERT_NE(bytes[i], 0) << "crypto byte " << i;
}

// Both answers start with this text: the radio-only one ends after it, the full one goes on with
// the interface's entries.
const char *const radio_set =
    R"("signal":i32:-52,"noise":i32:-95,"channel":i32:36,"country":"DE","phy":"phy1",)"
    R"("txpower":i32:20,"txpower_offset":i32:2,"frequency":i32:5180,"frequency_offset":i32:-1,)"
    R"("hwmodes":["ac","a","n"],"htmodes":["HT20","VHT160"],)"
    R"("hardware":{"id":[i32:4660,i32:22136,i32:39612,i32:57072],"name":"MediaTek MT7915E"})";

// Puts this process's functions in the place of libiwinfo's for each test. details() makes one
// answer and returns it as typed JSON; at() then looks into that same answer.
class Abi : public ::testing::Test {
 protected:
  Abi() {
    EXPECT_EQ(wireless_header_shape_checked(), 1);
    // The reset has to come before fill_records, or it would wipe the records again.
    backend = Backend();
    fill_records();
    table = &strict_ops;
    // These three pointers are what the plugin otherwise gets by binding the library, so no
    // library is needed here.
    wireless_lib.backend = lookup;
    wireless_lib.close = close_all;
    wireless_lib.opmode_names = opmode_names;
    blob_buf_init(&buf_, 0);
  }
  ~Abi() override { blob_buf_free(&buf_); }

  std::string details(bool radio_only = false) {
    // Starts an empty message, so answers do not pile up in the buffer and at() sees the latest
    // one only.
    blob_buf_init(&buf_, 0);
    EXPECT_TRUE(wireless_add_details(&buf_, "wlan0", radio_only));
    return typed_json(buf_.head);
  }
  std::string at(std::initializer_list<const char *> path) { return typed_at(buf_.head, path); }

  struct blob_buf buf_ = {};
};

TEST_F(Abi, EveryByteOfBothRecordsWritten) {
  EXPECT_EQ(details(),
            std::string(R"({"iwinfo":{)") + radio_set +
                R"(,"quality":i32:58,"quality_max":i32:70,"bitrate":i32:866700,"mode":"Master",)"
                R"("ssid":"Office","bssid":"02:11:22:33:44:55","encryption":{"enabled":b:1,)"
                R"("wpa":[i32:1,i32:2,i32:3],"authentication":["psk","sae","owe"],)"
                R"("ciphers":["wep-40","ccmp"]}}})");
  // The same records with radio_only set: nothing may follow the hardware entry.
  EXPECT_EQ(details(true), std::string(R"({"iwinfo":{)") + radio_set + "}}");

  // WEP: the last byte of the crypto record, and the cipher sets' high halves.
  backend.crypto = {1, 0, 0x0400, 0x0020, 0x01, 0x02};
  // With wpa_version 0 the answer has "wep", taken from auth_algs 0x02, and the auth_suites value
  // 0x01 is not reported. The group set 0x0400 names nothing, so "wep-104" comes from the pair set
  // 0x0020 alone.
  details();
  EXPECT_EQ(at({"iwinfo", "encryption"}),
            R"({"enabled":b:1,"wep":["shared"],"ciphers":["wep-104"]})");
  // One close for each of the three details() calls above.
  EXPECT_EQ(backend.closes, 3);
}

// Compares the order as well as the set of calls, since the answer's entries follow the order in
// which the operations are asked.
TEST_F(Abi, OnlyTheOperationsTheAnswerNeeds) {
  details();
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"signal",         "noise",      "channel",
                                      "country",        "phyname",    "txpower",
                                      "txpower_offset", "frequency",  "frequency_offset",
                                      "hwmodelist",     "htmodelist", "hardware_id",
                                      "hardware_name",  "quality",    "quality_max",
                                      "bitrate",        "mode",       "ssid",
                                      "bssid",          "encryption"}));
  // Without this the second count would include the twenty calls of the full answer.
  backend.calls.clear();
  details(true);
  // The radio-only answer makes the first thirteen calls of the list above, up to hardware_name.
  EXPECT_EQ(backend.calls.size(), 13u);
  EXPECT_EQ(backend.calls.back(), "hardware_name");
}

// The answer names the bits of both sets together: 0x0100 with 0x0010 gives 0x0110, of which only
// 0x10 has a name, "ccmp". An empty list and "none" are different results: "none" needs bit 0x01
// or two sets that are wholly zero. Cutting the sets to eight bits would turn 0x0100 into 0 and
// wrongly report "none".
TEST_F(Abi, CipherSetsBeyondTheTable) {
  struct Case {
    uint16_t group, pair;
    const char *ciphers;
  };
  const Case cases[] = {
      {0x0100, 0x0100, "[]"},  // GCMP only: encrypted, by no cipher the table names
      {0x0000, 0x0400, "[]"},
      {0x0300, 0x0400, "[]"},
      {0xf800, 0x0000, "[]"},
      {0x0100, 0x0010, R"(["ccmp"])"},
      {0x8000, 0x0004, R"(["tkip"])"},
      {0x0701, 0x0000, R"(["none"])"},
      {0x0000, 0x0000, R"(["none"])"},
      {0xffff, 0xffff, R"(["wep-40","wep-104","tkip","ccmp","wrap","aes-ocb","ckip","none"])"},
  };
  for (const Case &c : cases) {
    // WPA version 2 and suite 0x04 stay fixed, so "psk" must come out for every row, whatever the
    // two 16-bit sets before it hold.
    backend.crypto = {1, 2, c.group, c.pair, 0x04, 0};
    details();
    EXPECT_EQ(at({"iwinfo", "encryption", "ciphers"}), c.ciphers) << c.group << " " << c.pair;
    EXPECT_EQ(at({"iwinfo", "encryption", "authentication"}), R"(["psk"])");
  }
}

// The mode is a signed index into opmode_names, so it needs a lower bound as well as an upper one:
// 9 is the last valid value, while IWINFO_OPMODE_COUNT and -1 lie just outside.
TEST_F(Abi, ModeOutsideTheTableAddsNothing) {
  const std::pair<int, const char *> cases[] = {
      {0, R"("Unknown")"},   {9, R"("P2P Go")"}, {IWINFO_OPMODE_COUNT, "<absent>"},
      {INT_MAX, "<absent>"}, {-1, "<absent>"},   {INT_MIN, "<absent>"},
  };
  for (const auto &[mode, expected] : cases) {
    backend.mode = mode;
    details();
    EXPECT_EQ(at({"iwinfo", "mode"}), expected) << mode;
    // ssid is the entry right after mode, so its presence shows that only the mode was skipped.
    EXPECT_EQ(at({"iwinfo", "ssid"}), R"("Office")") << mode;
  }
}

// A null operation counts as a failed one: its entry is missing and the rest of the answer goes
// on.
TEST_F(Abi, OperationsLeftOutFail) {
  table = &sparse_ops;
  EXPECT_EQ(details(), R"({"iwinfo":{"channel":i32:36,"ssid":"Office"}})");
  // ssid does not belong to the radio set, which leaves the channel alone.
  EXPECT_EQ(details(true), R"({"iwinfo":{"channel":i32:36}})");
  // The backend is closed after each call even though most of its operations are missing.
  EXPECT_EQ(backend.closes, 2);
}

}  // namespace

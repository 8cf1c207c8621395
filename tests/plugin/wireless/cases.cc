/*
 * Holds the inputs and expected answers for the wireless tests, together with the helpers that
 * build or damage them. entry_cases is the base for the full answer: iwinfo_typed joins its rows,
 * so a change to a row changes every expectation made from it. The walk tables pair a status reply
 * with the answer that walk_backends leads to. The damage table instead edits an already built
 * message in place, through functions that find an attribute and overwrite its length or name
 * length.
 */
#include "cases.h"

#include <string.h>

extern "C" {
#include <libubox/blobmsg.h>
}

namespace wireless_test {

// Row order is answer order, with the radio set first. `typed` is pasted into the expected text as
// it stands, so text values carry their own quotes. hardware_name has no row, because its result
// is part of the "hardware" entry.
const std::vector<Entry> entry_cases = {
    {"signal", "signal", "i32:-52", true},
    {"noise", "noise", "i32:-95", true},
    {"channel", "channel", "i32:36", true},
    {"country", "country", "\"DE\"", true},
    {"phyname", "phy", "\"phy1\"", true},
    {"txpower", "txpower", "i32:20", true},
    {"txpower_offset", "txpower_offset", "i32:0", true},
    {"frequency", "frequency", "i32:5180", true},
    {"frequency_offset", "frequency_offset", "i32:0", true},
    {"hwmodelist", "hwmodes", R"(["ac","a","n"])", true},
    {"htmodelist", "htmodes", R"(["HT20","HT40","VHT20","VHT40","VHT80"])", true},
    {"hardware_id", "hardware",
     R"({"id":[i32:5315,i32:30997,i32:5315,i32:30997],"name":"MediaTek MT7915E"})", true},
    {"quality", "quality", "i32:58", false},
    {"quality_max", "quality_max", "i32:70", false},
    {"bitrate", "bitrate", "i32:866700", false},
    {"mode", "mode", "\"Master\"", false},
    {"ssid", "ssid", "\"Office\"", false},
    {"bssid", "bssid", "\"02:11:22:33:44:55\"", false},
    {"encryption", "encryption",
     R"({"enabled":b:1,"wpa":[i32:2],"authentication":["psk"],"ciphers":["ccmp"]})", false},
};

// `without` is compared with the key and not the operation: leaving out the phyname entry takes
// "phy".
std::string iwinfo_typed(bool radio_only, const std::string &without) {
  std::string out;
  for (const Entry &e : entry_cases) {
    if ((radio_only && !e.radio) || without == e.key)
      continue;
    // The comma depends on what has been written so far and not on the row number, so leaving out
    // "signal" gives {"noise":... with no comma in front.
    if (!out.empty())
      out += ',';
    out += std::string("\"") + e.key + "\":" + e.typed;
  }
  return "{" + out + "}";
}

// Lists come out in the order of the plugin's tables, not by bit value: "none" is bit 1 of a
// cipher set yet stands last. Group and pair ciphers are merged: 2 and 32 give "wep-40" and
// "wep-104". With wpa_version 0 the "wep" list comes from auth_algs, and auth_suites is ignored;
// otherwise each version bit adds a number, so 6 gives 2 and 3. Suites add up likewise: 5 is 4
// plus 1, "psk" and "none". With enabled 0 nothing but "enabled" is reported.
const std::vector<BitCase> bit_cases = {
    {"hwmodelist", "31", "hwmodes", R"(["ac","a","b","g","n"])"},
    {"hwmodelist", "0", "hwmodes", "[]"},
    {"hwmodelist", "96", "hwmodes", "[]"},  // only bits the table does not list
    {"htmodelist", "127", "htmodes",
     R"(["HT20","HT40","VHT20","VHT40","VHT80","VHT80+80","VHT160"])"},
    {"htmodelist", "0", "htmodes", "[]"},
    {"encryption", R"({"enabled":0,"wpa_version":2,"auth_suites":4,"pair_ciphers":16})",
     "encryption", R"({"enabled":b:0})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":0,"auth_algs":3,"group_ciphers":2,"pair_ciphers":32})",
     "encryption", R"({"enabled":b:1,"wep":["open","shared"],"ciphers":["wep-40","wep-104"]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":0,"auth_algs":0,"group_ciphers":2,"auth_suites":4})",
     "encryption", R"({"enabled":b:1,"wep":[],"ciphers":["wep-40"]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":6,"auth_suites":12,"group_ciphers":16,"pair_ciphers":16})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:2,i32:3],"authentication":["psk","sae"],"ciphers":["ccmp"]})"},
    {"encryption", R"({"enabled":1,"wpa_version":7,"auth_suites":0,"group_ciphers":16})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:1,i32:2,i32:3],"authentication":["none"],"ciphers":["ccmp"]})"},
    {"encryption", R"({"enabled":1,"wpa_version":2,"auth_suites":5,"pair_ciphers":16})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:2],"authentication":["psk","none"],"ciphers":["ccmp"]})"},
    {"encryption", R"({"enabled":1,"wpa_version":1,"auth_suites":18,"pair_ciphers":4})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:1],"authentication":["802.1x","owe"],"ciphers":["tkip"]})"},
    {"encryption", R"({"enabled":1,"wpa_version":2,"auth_suites":4})", "encryption",
     R"({"enabled":b:1,"wpa":[i32:2],"authentication":["psk"],"ciphers":["none"]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":2,"auth_suites":4,"group_ciphers":1,"pair_ciphers":16})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:2],"authentication":["psk"],"ciphers":["ccmp","none"]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":1,"auth_suites":4,"group_ciphers":196,"pair_ciphers":8})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:1],"authentication":["psk"],"ciphers":["tkip","wrap","aes-ocb","ckip"]})"},
    // Cipher sets are 16-bit; bits past the table (GCMP 0x100, CCMP-256
    // 0x200, GCMP-256 0x400) name nothing and do not make "none".
    {"encryption",
     R"({"enabled":1,"wpa_version":2,"auth_suites":8,"group_ciphers":256,"pair_ciphers":256})",
     "encryption", R"({"enabled":b:1,"wpa":[i32:2],"authentication":["sae"],"ciphers":[]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":2,"auth_suites":8,"group_ciphers":1536,"pair_ciphers":1024})",
     "encryption", R"({"enabled":b:1,"wpa":[i32:2],"authentication":["sae"],"ciphers":[]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":6,"auth_suites":12,"group_ciphers":16,"pair_ciphers":272})",
     "encryption",
     R"({"enabled":b:1,"wpa":[i32:2,i32:3],"authentication":["psk","sae"],"ciphers":["ccmp"]})"},
    {"encryption",
     R"({"enabled":1,"wpa_version":2,"auth_suites":4,"group_ciphers":1025,"pair_ciphers":0})",
     "encryption", R"({"enabled":b:1,"wpa":[i32:2],"authentication":["psk"],"ciphers":["none"]})"},
};

// wlan7, wlan9 and radio7 also occur in walk_cases but are left out here on purpose: they stand
// for names without a backend. Adding one of them would change those rows' answers.
std::map<std::string, Ops> walk_backends() {
  return {{"wlan0", {{"channel", "1"}}},
          {"wlan1", {{"channel", "2"}}},
          {"radio0", {{"channel", "10"}}},
          {"radio1", {{"channel", "11"}}}};
}

// The channel tells which name the details were looked up by.
#define IW(ch) "\"iwinfo\":{\"channel\":i32:" #ch "}"

// IW(2) expands to "iwinfo":{"channel":i32:2}. A radio's own details close its table even where
// "interfaces" comes before other members, as in the row that has "up" after it. The name for that
// lookup is the first "ifname" that yielded details: with wlan9, wlan1, wlan0 the radio gets
// channel 2 from wlan1, although wlan0 would have answered too.
const std::vector<WalkCase> walk_cases = {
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
    {R"({"version":"1","radio1":{"up":true},"count":2,"radio0":{},"flag":false,"list":[1]})",
     R"({"radio1":{"up":b:1,)" IW(11) R"(},"radio0":{)" IW(10) "}}"},
    // "iwinfo" of the status never reaches the answer.
    {R"({"radio0":{"iwinfo":{"channel":99},"up":true,"interfaces":[{"iwinfo":"stale",
         "ifname":"wlan0","mode":"ap"}],"iwinfo":[1]}})",
     R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0","mode":"ap",)" IW(1) "}]," IW(1) "}}"},
    // "interfaces" of the wrong type is left out; the rest remains.
    {R"({"radio0":{"interfaces":{"a":{"ifname":"wlan0"}},"up":true}})",
     R"({"radio0":{"up":b:1,)" IW(10) "}}"},
    {R"({"radio0":{"interfaces":"wlan0","up":true}})", R"({"radio0":{"up":b:1,)" IW(10) "}}"},
    // Only tables inside the array are interfaces.
    {R"({"radio0":{"interfaces":[{"ifname":"wlan0"},"wlan9",7,["x"],{"ifname":"wlan1"}]}})",
     R"({"radio0":{"interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)" IW(
         2) "}]," IW(1) "}}"},
    // Without "ifname" no details, and no first found interface.
    {R"({"radio0":{"interfaces":[{"section":"a"},{"ifname":"wlan1"}]}})",
     R"({"radio0":{"interfaces":[{"section":"a"},{"ifname":"wlan1",)" IW(2) "}]," IW(2) "}}"},
    // The first interface has no details: the radio is looked up by the second.
    {R"({"radio0":{"interfaces":[{"ifname":"wlan9"},{"ifname":"wlan1"},{"ifname":"wlan0"}]}})",
     R"({"radio0":{"interfaces":[{"ifname":"wlan9"},{"ifname":"wlan1",)" IW(
         2) R"(},{"ifname":"wlan0",)" IW(1) "}]," IW(2) "}}"},
    // No interface has details: the radio is looked up by its own name.
    {R"({"radio1":{"interfaces":[{"ifname":"wlan9"}]},"radio0":{"interfaces":[]}})",
     R"({"radio1":{"interfaces":[{"ifname":"wlan9"}],)" IW(11) R"(},"radio0":{"interfaces":[],)" IW(
         10) "}}"},
    // No backend for the radio either: the copied status alone.
    {R"({"radio7":{"up":false,"interfaces":[{"ifname":"wlan7"}]}})",
     R"({"radio7":{"up":b:0,"interfaces":[{"ifname":"wlan7"}]}})"},
    // An "ifname" that is no text names nothing but is still copied.
    {R"({"radio0":{"interfaces":[{"ifname":5},{"ifname":{"a":"wlan0"}}]}})",
     R"({"radio0":{"interfaces":[{"ifname":i32:5},{"ifname":{"a":"wlan0"}}],)" IW(10) "}}"},
};

namespace {

// Returns a pointer into the message itself, so a change made through it damages the original. The
// damage cases chain these lookups without a null check, so the names they use must exist in
// damaged_status.
struct blob_attr *child(struct blob_attr *container, const char *name) {
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, container, rem)
    if (strcmp(blobmsg_name(cur), name) == 0)
      return cur;
  return nullptr;
}

// Counts from zero: nth(x, 1) is the second entry. Array elements are reached this way because
// they have no names to search for.
struct blob_attr *nth(struct blob_attr *container, int n) {
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, container, rem)
    if (n-- == 0)
      return cur;
  return nullptr;
}

// Overwrites only the length an attribute claims; no bytes move and the enclosing containers keep
// their own lengths. The raw length includes the attribute's header.
void set_raw_len(struct blob_attr *attr, size_t len) {
  // The word is stored big-endian and holds the id above the length bits. It is converted first so
  // that the mask keeps the id, and with it the value's type.
  uint32_t id_len = be32_to_cpu(attr->id_len);
  attr->id_len = cpu_to_be32((id_len & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK)) |
                             static_cast<uint32_t>(len));
}

// The complete array with its trailing comma, for the cases where the damage lies behind it.
#define ALL_IFACES                                                          \
  R"("interfaces":[{"ifname":"wlan0",)" IW(1) R"(},{"ifname":"wlan1",)" IW( \
      2) R"(},{"ifname":"wlan1",)" IW(2) "}],"

}  // namespace

// Each level has something after the place that gets damaged: a third interface, "after" and
// "last" behind the array, and a second radio. What is missing from the answer therefore shows
// which walk stopped and where.
const char *const damaged_status =
    R"({"radio0":{"up":true,"interfaces":[{"ifname":"wlan0"},{"ifname":"wlan1"},{"ifname":"wlan1"}],)"
    R"("after":1,"last":2},"radio1":{"x":1}})";

// An outer walk steps by its own entries' lengths, which stay intact, so it carries on after an
// inner one has stopped. In the second case a raw length of 2 is less than the four bytes of the
// header, so no next entry can be found: "last" is lost along with "after", while radio1 is still
// answered.
const std::vector<DamageCase> damage_cases = {
    {"second interface longer than what remains of the array",
     [](struct blob_attr *root) {
       // Index 1 is the first wlan1 entry. wlan0 comes before it and is kept, so the radio's
       // details still come from wlan0.
       struct blob_attr *second = nth(child(child(root, "radio0"), "interfaces"), 1);
       // The third interface holds one short text and takes less than 64 bytes, so the enlarged
       // second one reaches past the end of the array.
       set_raw_len(second, blob_raw_len(second) + 64);
     },
     R"({"radio0":{"up":b:1,"interfaces":[{"ifname":"wlan0",)" IW(
         1) R"(}],"after":i32:1,"last":i32:2,)" IW(1) R"(},"radio1":{"x":i32:1,)" IW(11) "}}"},
    {"entry shorter than an attribute header",
     [](struct blob_attr *root) { set_raw_len(child(child(root, "radio0"), "after"), 2); },
     R"({"radio0":{"up":b:1,)" ALL_IFACES IW(1) R"(},"radio1":{"x":i32:1,)" IW(11) "}}"},
    {"name longer than its attribute",
     [](struct blob_attr *root) {
       struct blob_attr *after = child(child(root, "radio0"), "after");
       // The blobmsg header with the name length stands at the start of the attribute's data, in
       // front of the name.
       auto *hdr = static_cast<struct blobmsg_hdr *>(blob_data(after));
       // 200 is far more than this small integer entry holds, while its raw length stays correct,
       // so only a check of the name length can notice it.
       hdr->namelen = cpu_to_be16(200);
     },
     R"({"radio0":{"up":b:1,)" ALL_IFACES IW(1) R"(},"radio1":{"x":i32:1,)" IW(11) "}}"},
    {"last radio overruns the message",
     [](struct blob_attr *root) {
       // radio1 is the last entry, so nothing behind it could absorb a longer length.
       struct blob_attr *radio1 = child(root, "radio1");
       // Four more bytes are enough to pass the end of the message. The whole radio is then
       // dropped, not just its last member.
       set_raw_len(radio1, blob_raw_len(radio1) + 4);
     },
     R"({"radio0":{"up":b:1,)" ALL_IFACES R"("after":i32:1,"last":i32:2,)" IW(1) "}}"},
};

#undef ALL_IFACES
#undef IW

}  // namespace wireless_test

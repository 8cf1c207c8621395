// The exported face of the stand-in: iwinfo_backend, iwinfo_close and the
// opmode name table, with one backend whose operations answer from the
// fixture.
#include <json-c/json.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>

// What the headers declare is what the library exports.
#pragma GCC visibility push(default)
extern "C" {
#include <iwinfo.h>
#include <iwinfo/utils.h>
}
#pragma GCC visibility pop

#include "fixture.h"
#include "trace.h"

namespace iwinfo_stub {
namespace {

// The layout callers compile against; a stand-in that drifted from it
// would hide the faults it is there to show.
static_assert(sizeof(iwinfo_hardware_id) == 136);
static_assert(sizeof(iwinfo_crypto_entry) == 8);
static_assert(offsetof(iwinfo_ops, mode) == 2 * sizeof(void *));
static_assert(offsetof(iwinfo_ops, ssid) == 19 * sizeof(void *));
static_assert(offsetof(iwinfo_ops, close) == 34 * sizeof(void *));
static_assert(sizeof(iwinfo_ops) == 35 * sizeof(void *));

constexpr size_t text_size = IWINFO_BUFSIZE;

int get_int(const char *op, const char *name, int *value) {
  trace_call(op, name);
  json_object *v = nullptr;
  int rc = fixture_value(name, op, &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_int))
    return -1;
  *value = static_cast<int>(json_object_get_int64(v));
  return 0;
}

// Like the real library: the text is cut to the buffer, and a text that
// fills it gets no terminating zero.
int get_text(const char *op, const char *name, char *text) {
  trace_call(op, name);
  json_object *v = nullptr;
  int rc = fixture_value(name, op, &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_string))
    return -1;
  size_t len = static_cast<size_t>(json_object_get_string_len(v));
  if (len > text_size)
    len = text_size;
  memcpy(text, json_object_get_string(v), len);
  if (len < text_size)
    text[len] = 0;
  return 0;
}

uint32_t field(json_object *table, const char *key) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(table, key, &v))
    return 0;
  return static_cast<uint32_t>(json_object_get_int64(v));
}

int probe(const char *name) {
  trace_call("probe", name);
  return fixture_has(name);
}

#define INT_OP(op)                            \
  int op##_op(const char *name, int *value) { \
    return get_int(#op, name, value);         \
  }
#define TEXT_OP(op)                           \
  int op##_op(const char *name, char *text) { \
    return get_text(#op, name, text);         \
  }
INT_OP(mode)
INT_OP(channel)
INT_OP(center_chan1)
INT_OP(center_chan2)
INT_OP(frequency)
INT_OP(frequency_offset)
INT_OP(txpower)
INT_OP(txpower_offset)
INT_OP(bitrate)
INT_OP(signal)
INT_OP(noise)
INT_OP(quality)
INT_OP(quality_max)
INT_OP(mbssid_support)
INT_OP(hwmodelist)
INT_OP(htmodelist)
INT_OP(htmode)
TEXT_OP(ssid)
TEXT_OP(bssid)
TEXT_OP(country)
TEXT_OP(hardware_name)
TEXT_OP(phyname)
#undef INT_OP
#undef TEXT_OP

// The whole record is written, as the library does: the four ids and the
// device tree's "compatible" text (an optional fifth element), which, like
// any text, is cut to its field and then has no terminating zero.
int hardware_id_op(const char *name, char *place) {
  trace_call("hardware_id", name);
  json_object *v = nullptr;
  int rc = fixture_value(name, "hardware_id", &v);
  if (rc)
    return rc;
  size_t n = json_object_is_type(v, json_type_array) ? json_object_array_length(v) : 0;
  if (n != 4 && n != 5)
    return -1;
  iwinfo_hardware_id id;
  memset(&id, 0, sizeof(id));
  uint16_t ids[4];
  for (size_t i = 0; i < 4; i++)
    ids[i] = static_cast<uint16_t>(json_object_get_int(json_object_array_get_idx(v, i)));
  id.vendor_id = ids[0];
  id.device_id = ids[1];
  id.subsystem_vendor_id = ids[2];
  id.subsystem_device_id = ids[3];
  if (n == 5) {
    json_object *compatible = json_object_array_get_idx(v, 4);
    if (!json_object_is_type(compatible, json_type_string))
      return -1;
    size_t len = static_cast<size_t>(json_object_get_string_len(compatible));
    memcpy(id.compatible, json_object_get_string(compatible),
           len < sizeof(id.compatible) ? len : sizeof(id.compatible));
  }
  memcpy(place, &id, sizeof(id));
  return 0;
}

int encryption_op(const char *name, char *place) {
  trace_call("encryption", name);
  json_object *v = nullptr;
  int rc = fixture_value(name, "encryption", &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_object))
    return -1;
  iwinfo_crypto_entry crypto;
  memset(&crypto, 0, sizeof(crypto));
  crypto.enabled = static_cast<uint8_t>(field(v, "enabled"));
  crypto.wpa_version = static_cast<uint8_t>(field(v, "wpa_version"));
  crypto.group_ciphers = static_cast<uint16_t>(field(v, "group_ciphers"));
  crypto.pair_ciphers = static_cast<uint16_t>(field(v, "pair_ciphers"));
  crypto.auth_suites = static_cast<uint8_t>(field(v, "auth_suites"));
  crypto.auth_algs = static_cast<uint8_t>(field(v, "auth_algs"));
  memcpy(place, &crypto, sizeof(crypto));
  return 0;
}

// What the stand-in has no fixture for is traced and fails, so that a test
// sees a caller reach for it.
#define LIST_OP(op)                              \
  int op##_op(const char *name, char *, int *) { \
    trace_call(#op, name);                       \
    return -1;                                   \
  }
LIST_OP(assoclist)
LIST_OP(txpwrlist)
LIST_OP(scanlist)
LIST_OP(freqlist)
LIST_OP(countrylist)
LIST_OP(survey)
#undef LIST_OP

int lookup_phy_op(const char *name, char *) {
  trace_call("lookup_phy", name);
  return -1;
}

int phy_path_op(const char *name, const char **) {
  trace_call("phy_path", name);
  return -1;
}

void ops_close() {
  trace_call("ops_close", nullptr);
}

const iwinfo_ops fixture_ops = {
    .name = "fixture",
    .probe = probe,
    .mode = mode_op,
    .channel = channel_op,
    .center_chan1 = center_chan1_op,
    .center_chan2 = center_chan2_op,
    .frequency = frequency_op,
    .frequency_offset = frequency_offset_op,
    .txpower = txpower_op,
    .txpower_offset = txpower_offset_op,
    .bitrate = bitrate_op,
    .signal = signal_op,
    .noise = noise_op,
    .quality = quality_op,
    .quality_max = quality_max_op,
    .mbssid_support = mbssid_support_op,
    .hwmodelist = hwmodelist_op,
    .htmodelist = htmodelist_op,
    .htmode = htmode_op,
    .ssid = ssid_op,
    .bssid = bssid_op,
    .country = country_op,
    .hardware_id = hardware_id_op,
    .hardware_name = hardware_name_op,
    .encryption = encryption_op,
    .phyname = phyname_op,
    .assoclist = assoclist_op,
    .txpwrlist = txpwrlist_op,
    .scanlist = scanlist_op,
    .freqlist = freqlist_op,
    .countrylist = countrylist_op,
    .survey = survey_op,
    .lookup_phy = lookup_phy_op,
    .phy_path = phy_path_op,
    .close = ops_close,
};

}  // namespace
}  // namespace iwinfo_stub

extern "C" {

const char *const IWINFO_OPMODE_NAMES[IWINFO_OPMODE_COUNT] = {
    "Unknown",       "Master", "Ad-Hoc",     "Client",     "Monitor",
    "Master (VLAN)", "WDS",    "Mesh Point", "P2P Client", "P2P Go",
};

// The fixture is read again for every lookup, so a test may rewrite it
// between calls; its operations answer until iwinfo_close.
const struct iwinfo_ops *iwinfo_backend(const char *name) {
  using namespace iwinfo_stub;
  trace_call("backend", name);
  if (!fixture_load() || !fixture_has(name)) {
    fixture_drop();
    return nullptr;
  }
  return &fixture_ops;
}

void iwinfo_close(void) {
  iwinfo_stub::trace_close();
  iwinfo_stub::fixture_drop();
}

void iwinfo_finish(void) {
  iwinfo_stub::trace_call("finish", nullptr);
  iwinfo_stub::fixture_drop();
}

}  // extern "C"

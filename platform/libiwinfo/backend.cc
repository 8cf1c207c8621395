// The exported face of the stand-in: iwinfo_backend, iwinfo_close and the
// opmode name table, with one backend whose operations answer from the
// fixture.
#include <json-c/json.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>

#include "fixture.h"
#include "trace.h"

#define IWINFO_EXPORT __attribute__((visibility("default")))

namespace iwinfo_stub {
namespace {

constexpr size_t text_size = 24576;

struct hardware_id {
  uint16_t vendor_id, device_id, subsystem_vendor_id, subsystem_device_id;
};

struct crypto_entry {
  uint8_t enabled, wpa_version, group_ciphers, pair_ciphers, auth_suites, auth_algs;
};

using int_op = int (*)(const char *, int *);
using text_op = int (*)(const char *, char *);

// The backend table; callers rely on the positions of its slots.
struct ops_table {
  const char *name;                                  // 0
  int (*probe)(const char *);                        // 1
  int_op mode, channel, frequency, frequency_offset; // 2-5
  int_op txpower, txpower_offset, bitrate;           // 6-8
  int_op signal, noise, quality, quality_max;        // 9-12
  int (*mbssid_support)(const char *, int *);        // 13
  int_op hwmodelist, htmodelist;                     // 14-15
  text_op ssid, bssid, country;                      // 16-18
  int (*hardware_id)(const char *, hardware_id *);   // 19
  text_op hardware_name;                             // 20
  int (*encryption)(const char *, crypto_entry *);   // 21
  text_op phyname;                                   // 22
  int (*txpwrlist)(const char *, char *, int *);     // 23
};
static_assert(offsetof(ops_table, phyname) == 22 * sizeof(void *));
static_assert(sizeof(ops_table) == 24 * sizeof(void *));

int get_int(const char *op, const char *name, int *value) {
  trace_call(op, name);
  json_object *v = nullptr;
  int rc = fixture_value(name, op, &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_int))
    return -1;
  *value = (int)json_object_get_int64(v);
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
  size_t len = (size_t)json_object_get_string_len(v);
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
  return (uint32_t)json_object_get_int64(v);
}

int probe(const char *name) { return fixture_has(name); }

#define INT_OP(op) \
  int op##_op(const char *name, int *value) { return get_int(#op, name, value); }
#define TEXT_OP(op) \
  int op##_op(const char *name, char *text) { return get_text(#op, name, text); }
INT_OP(mode)
INT_OP(channel)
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
TEXT_OP(ssid)
TEXT_OP(bssid)
TEXT_OP(country)
TEXT_OP(hardware_name)
TEXT_OP(phyname)
#undef INT_OP
#undef TEXT_OP

int hardware_id_op(const char *name, hardware_id *id) {
  trace_call("hardware_id", name);
  json_object *v = nullptr;
  int rc = fixture_value(name, "hardware_id", &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 4)
    return -1;
  uint16_t ids[4];
  for (size_t i = 0; i < 4; i++)
    ids[i] = (uint16_t)json_object_get_int(json_object_array_get_idx(v, i));
  *id = {ids[0], ids[1], ids[2], ids[3]};
  return 0;
}

int encryption_op(const char *name, crypto_entry *crypto) {
  trace_call("encryption", name);
  json_object *v = nullptr;
  int rc = fixture_value(name, "encryption", &v);
  if (rc)
    return rc;
  if (!json_object_is_type(v, json_type_object))
    return -1;
  crypto->enabled = (uint8_t)field(v, "enabled");
  crypto->wpa_version = (uint8_t)field(v, "wpa_version");
  crypto->group_ciphers = (uint8_t)field(v, "group_ciphers");
  crypto->pair_ciphers = (uint8_t)field(v, "pair_ciphers");
  crypto->auth_suites = (uint8_t)field(v, "auth_suites");
  crypto->auth_algs = (uint8_t)field(v, "auth_algs");
  return 0;
}

int txpwrlist_op(const char *name, char *, int *) {
  trace_call("txpwrlist", name);
  return -1;
}

const ops_table fixture_ops = {
    "fixture",        probe,         mode_op,
    channel_op,       frequency_op,  frequency_offset_op,
    txpower_op,       txpower_offset_op, bitrate_op,
    signal_op,        noise_op,      quality_op,
    quality_max_op,   mbssid_support_op, hwmodelist_op,
    htmodelist_op,    ssid_op,       bssid_op,
    country_op,       hardware_id_op, hardware_name_op,
    encryption_op,    phyname_op,    txpwrlist_op,
};

}  // namespace
}  // namespace iwinfo_stub

extern "C" {

IWINFO_EXPORT const char *IWINFO_OPMODE_NAMES[] = {
    "Unknown", "Master", "Ad-Hoc", "Client", "Monitor", "Master (VLAN)",
    "WDS",     "Mesh Point", "P2P Client", "P2P Go",
};

// The fixture is read again for every lookup, so a test may rewrite it
// between calls; its operations answer until iwinfo_close.
IWINFO_EXPORT const void *iwinfo_backend(const char *name) {
  using namespace iwinfo_stub;
  trace_call("backend", name);
  if (!fixture_load() || !fixture_has(name)) {
    fixture_drop();
    return nullptr;
  }
  return &fixture_ops;
}

IWINFO_EXPORT void iwinfo_close(void) {
  iwinfo_stub::trace_close();
  iwinfo_stub::fixture_drop();
}

}  // extern "C"

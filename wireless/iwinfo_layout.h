// What the plugin relies on of libiwinfo, declared here so that no header
// of the library is needed: the backend operations table as a row of
// pointer-sized slots, and the two records that operations fill in.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Operations take the interface or radio name and a place for the result,
// and return 0 on success.
typedef int (*iwinfo_int_op)(const char *name, int *value);
typedef int (*iwinfo_text_op)(const char *name, char *text);

struct iwinfo_hardware_id {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_device_id;
};

struct iwinfo_crypto_entry {
  uint8_t enabled;
  uint8_t wpa_version;   // bit set of WPA versions
  uint8_t group_ciphers;
  uint8_t pair_ciphers;
  uint8_t auth_suites;   // key management
  uint8_t auth_algs;     // WEP authentication
};

typedef int (*iwinfo_hardware_id_op)(const char *name, struct iwinfo_hardware_id *id);
typedef int (*iwinfo_crypto_op)(const char *name, struct iwinfo_crypto_entry *crypto);

// The slots the plugin calls sit at fixed positions; the others are
// placeholders so that the used ones land where the library puts them.
struct iwinfo_ops {
  const void *unused0;
  const void *unused1;
  iwinfo_int_op mode;
  iwinfo_int_op channel;
  iwinfo_int_op frequency;
  iwinfo_int_op frequency_offset;
  iwinfo_int_op txpower;
  iwinfo_int_op txpower_offset;
  iwinfo_int_op bitrate;
  iwinfo_int_op signal;
  iwinfo_int_op noise;
  iwinfo_int_op quality;
  iwinfo_int_op quality_max;
  const void *unused13;
  iwinfo_int_op hwmodelist;
  iwinfo_int_op htmodelist;
  iwinfo_text_op ssid;
  iwinfo_text_op bssid;
  iwinfo_text_op country;
  iwinfo_hardware_id_op hardware_id;
  iwinfo_text_op hardware_name;
  iwinfo_crypto_op encryption;
  iwinfo_text_op phyname;
  // Later slots exist in the library but are never touched.
};

#define IWINFO_SLOT(field, pos) \
  static_assert(offsetof(struct iwinfo_ops, field) == (pos) * sizeof(void *), #field " slot")
IWINFO_SLOT(mode, 2);
IWINFO_SLOT(channel, 3);
IWINFO_SLOT(frequency, 4);
IWINFO_SLOT(frequency_offset, 5);
IWINFO_SLOT(txpower, 6);
IWINFO_SLOT(txpower_offset, 7);
IWINFO_SLOT(bitrate, 8);
IWINFO_SLOT(signal, 9);
IWINFO_SLOT(noise, 10);
IWINFO_SLOT(quality, 11);
IWINFO_SLOT(quality_max, 12);
IWINFO_SLOT(hwmodelist, 14);
IWINFO_SLOT(htmodelist, 15);
IWINFO_SLOT(ssid, 16);
IWINFO_SLOT(bssid, 17);
IWINFO_SLOT(country, 18);
IWINFO_SLOT(hardware_id, 19);
IWINFO_SLOT(hardware_name, 20);
IWINFO_SLOT(encryption, 21);
IWINFO_SLOT(phyname, 22);
#undef IWINFO_SLOT

static_assert(sizeof(struct iwinfo_hardware_id) == 8, "four 16-bit ids");
static_assert(sizeof(struct iwinfo_crypto_entry) == 6, "six bytes");

// The library's text operations write into a buffer of this size.
constexpr size_t iwinfo_text_size = 24576;

typedef const struct iwinfo_ops *(*iwinfo_backend_fn)(const char *name);
typedef void (*iwinfo_close_fn)(void);

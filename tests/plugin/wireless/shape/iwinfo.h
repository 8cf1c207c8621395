/*
 * libiwinfo's interface written a second time, apart from the stand-in's
 * header: the same members in the same order, the same types, sizes and
 * constants, set down in another style (constants as enumerators, member
 * types through typedefs, grouped fields, parameter names, C++ guards).
 * The plugin's sources build against it unchanged, so they rely on names
 * alone and not on how one header happens to spell them.
 */
#ifndef KIV_SHAPE_IWINFO_H
#define KIV_SHAPE_IWINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { IWINFO_BUFSIZE = 24 * 1024 };
enum { IWINFO_OPMODE_COUNT = 10 };

extern const char *const IWINFO_OPMODE_NAMES[IWINFO_OPMODE_COUNT];

struct iwinfo_hardware_id {
  uint16_t vendor_id, device_id;
  uint16_t subsystem_vendor_id, subsystem_device_id;
  char compatible[128];
};

struct iwinfo_crypto_entry {
  uint8_t enabled, wpa_version;
  uint16_t group_ciphers, pair_ciphers;
  uint8_t auth_suites, auth_algs;
};

typedef int shape_probe_fn(const char *ifname);
typedef int shape_number_fn(const char *ifname, int *result);
typedef int shape_text_fn(const char *ifname, char *result);
typedef int shape_list_fn(const char *ifname, char *entries, int *length);

struct iwinfo_ops {
  const char *name;
  shape_probe_fn *probe;
  shape_number_fn *mode, *channel, *center_chan1, *center_chan2;
  shape_number_fn *frequency, *frequency_offset, *txpower, *txpower_offset;
  shape_number_fn *bitrate, *signal, *noise, *quality, *quality_max;
  shape_number_fn *mbssid_support, *hwmodelist, *htmodelist, *htmode;
  shape_text_fn *ssid, *bssid, *country, *hardware_id, *hardware_name;
  shape_text_fn *encryption, *phyname;
  shape_list_fn *assoclist, *txpwrlist, *scanlist, *freqlist;
  shape_list_fn *countrylist, *survey;
  int (*lookup_phy)(const char *section, char *phyname);
  int (*phy_path)(const char *phyname, const char **path);
  void (*close)(void);
};

const struct iwinfo_ops *iwinfo_backend(const char *ifname);
void iwinfo_finish(void);

#ifdef __cplusplus
}
#endif

#endif

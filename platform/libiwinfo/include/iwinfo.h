/*
 * libiwinfo: live facts about wireless interfaces and radios.
 *
 * iwinfo_backend() picks the backend that serves an interface or radio
 * name and hands back its operations table. Every operation takes the name
 * first and a place for its result second, and returns 0 on success; on
 * any other result the place holds nothing to read. Text results go into
 * a buffer of IWINFO_BUFSIZE bytes that the caller provides; a text that
 * fills it is not terminated. The hardware and encryption operations fill
 * the records below, passed as char pointers.
 */
#ifndef IWINFO_H
#define IWINFO_H

#include <stdint.h>

#define IWINFO_BUFSIZE (24 * 1024)

/* Texts of the operating modes that the mode operation reports. */
#define IWINFO_OPMODE_COUNT 10
extern const char *const IWINFO_OPMODE_NAMES[IWINFO_OPMODE_COUNT];

struct iwinfo_hardware_id {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_device_id;
  char compatible[128];
};

struct iwinfo_crypto_entry {
  uint8_t enabled;
  uint8_t wpa_version;
  uint16_t group_ciphers;
  uint16_t pair_ciphers;
  uint8_t auth_suites;
  uint8_t auth_algs;
};

struct iwinfo_ops {
  const char *name;

  int (*probe)(const char *ifname);
  int (*mode)(const char *, int *);
  int (*channel)(const char *, int *);
  int (*center_chan1)(const char *, int *);
  int (*center_chan2)(const char *, int *);
  int (*frequency)(const char *, int *);
  int (*frequency_offset)(const char *, int *);
  int (*txpower)(const char *, int *);
  int (*txpower_offset)(const char *, int *);
  int (*bitrate)(const char *, int *);
  int (*signal)(const char *, int *);
  int (*noise)(const char *, int *);
  int (*quality)(const char *, int *);
  int (*quality_max)(const char *, int *);
  int (*mbssid_support)(const char *, int *);
  int (*hwmodelist)(const char *, int *);
  int (*htmodelist)(const char *, int *);
  int (*htmode)(const char *, int *);
  int (*ssid)(const char *, char *);
  int (*bssid)(const char *, char *);
  int (*country)(const char *, char *);
  int (*hardware_id)(const char *, char *);
  int (*hardware_name)(const char *, char *);
  int (*encryption)(const char *, char *);
  int (*phyname)(const char *, char *);
  int (*assoclist)(const char *, char *, int *);
  int (*txpwrlist)(const char *, char *, int *);
  int (*scanlist)(const char *, char *, int *);
  int (*freqlist)(const char *, char *, int *);
  int (*countrylist)(const char *, char *, int *);
  int (*survey)(const char *, char *, int *);
  int (*lookup_phy)(const char *, char *);
  int (*phy_path)(const char *phyname, const char **path);
  void (*close)(void);
};

const struct iwinfo_ops *iwinfo_backend(const char *ifname);
void iwinfo_finish(void);

#endif

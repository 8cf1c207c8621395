// The table "iwinfo": live details of one interface or radio.
#include <string.h>

#include "wireless/wireless.h"

void wireless_add_int(wireless_int_op getter, const char *name, struct blob_buf *buf,
                      const char *key) {
  int value = 0;
  if (getter && getter(name, &value) == 0)
    blobmsg_add_u32(buf, key, (uint32_t)value);
}

void wireless_add_string(wireless_text_op getter, const char *name, struct blob_buf *buf,
                         const char *key) {
  // One byte past what the library may fill stays zero, so a text that
  // fills the whole buffer still ends inside it.
  char text[IWINFO_BUFSIZE + 1];
  memset(text, 0, sizeof(text));
  if (getter && getter(name, text) == 0)
    blobmsg_add_string(buf, key, text);
}

// The record operations take a char pointer; the record is the header's,
// whole, and zero-filled, whatever the library has grown it to.
template <typename Record>
static bool wireless_get_record(wireless_text_op getter, const char *name, Record *record) {
  memset(record, 0, sizeof(*record));
  return getter && getter(name, reinterpret_cast<char *>(record)) == 0;
}

static void wireless_add_hardware(struct blob_buf *buf, const struct iwinfo_ops *ops,
                                  const char *name) {
  // "compatible" is filled too but not reported.
  struct iwinfo_hardware_id id;
  if (!wireless_get_record(ops->hardware_id, name, &id))
    return;
  void *hardware = blobmsg_open_table(buf, "hardware");
  void *ids = blobmsg_open_array(buf, "id");
  blobmsg_add_u32(buf, nullptr, id.vendor_id);
  blobmsg_add_u32(buf, nullptr, id.device_id);
  blobmsg_add_u32(buf, nullptr, id.subsystem_vendor_id);
  blobmsg_add_u32(buf, nullptr, id.subsystem_device_id);
  blobmsg_close_array(buf, ids);
  wireless_add_string(ops->hardware_name, name, buf, "name");
  blobmsg_close_table(buf, hardware);
}

static void wireless_add_mode(struct blob_buf *buf, const struct iwinfo_ops *ops, const char *name) {
  int mode = 0;
  if (!ops->mode || ops->mode(name, &mode) != 0)
    return;
  // A number the table has no text for adds nothing; the count may be a
  // macro or an enumerator, of any integer type.
  if (mode < 0 || (long long)mode >= (long long)IWINFO_OPMODE_COUNT)
    return;
  if (!wireless_lib.opmode_names[mode])
    return;
  blobmsg_add_string(buf, "mode", wireless_lib.opmode_names[mode]);
}

static void wireless_add_encryption(struct blob_buf *buf, const struct iwinfo_ops *ops,
                                    const char *name) {
  struct iwinfo_crypto_entry crypto;
  if (!wireless_get_record(ops->encryption, name, &crypto))
    return;
  void *table = blobmsg_open_table(buf, "encryption");
  blobmsg_add_u8(buf, "enabled", crypto.enabled);
  if (crypto.enabled) {
    if (crypto.wpa_version == 0) {
      wireless_add_bits(buf, "wep", wireless_wep_algs, crypto.auth_algs);
    } else {
      wireless_add_bits(buf, "wpa", wireless_wpa_versions, crypto.wpa_version);
      wireless_add_bits(buf, "authentication", wireless_auth_suites, crypto.auth_suites);
    }
    // Formed in 16 bits: ciphers newer than the table are set but named by
    // no row, and such a union is not "none".
    uint16_t ciphers = (uint16_t)(crypto.group_ciphers | crypto.pair_ciphers);
    wireless_add_bits(buf, "ciphers", wireless_ciphers, ciphers);
  }
  blobmsg_close_table(buf, table);
}

static void wireless_add_modelist(struct blob_buf *buf, wireless_int_op getter, const char *name,
                                  const char *key, std::span<const wireless_bit> table) {
  int bits = 0;
  if (getter && getter(name, &bits) == 0)
    wireless_add_bits(buf, key, table, (uint32_t)bits);
}

bool wireless_add_details(struct blob_buf *buf, const char *name, bool radio_only) {
  if (!wireless_lib_bind())
    return false;
  const struct iwinfo_ops *ops = wireless_lib.backend(name);
  if (!ops)
    return false;

  // Only the operations the answer needs are called: the table's others
  // (probe, lists, phy lookups, its own close) are never touched.
  void *table = blobmsg_open_table(buf, "iwinfo");
  wireless_add_int(ops->signal, name, buf, "signal");
  wireless_add_int(ops->noise, name, buf, "noise");
  wireless_add_int(ops->channel, name, buf, "channel");
  wireless_add_string(ops->country, name, buf, "country");
  wireless_add_string(ops->phyname, name, buf, "phy");
  wireless_add_int(ops->txpower, name, buf, "txpower");
  wireless_add_int(ops->txpower_offset, name, buf, "txpower_offset");
  wireless_add_int(ops->frequency, name, buf, "frequency");
  wireless_add_int(ops->frequency_offset, name, buf, "frequency_offset");
  wireless_add_modelist(buf, ops->hwmodelist, name, "hwmodes", wireless_hwmodes);
  wireless_add_modelist(buf, ops->htmodelist, name, "htmodes", wireless_htmodes);
  wireless_add_hardware(buf, ops, name);

  if (!radio_only) {
    wireless_add_int(ops->quality, name, buf, "quality");
    wireless_add_int(ops->quality_max, name, buf, "quality_max");
    wireless_add_int(ops->bitrate, name, buf, "bitrate");
    wireless_add_mode(buf, ops, name);
    wireless_add_string(ops->ssid, name, buf, "ssid");
    wireless_add_string(ops->bssid, name, buf, "bssid");
    wireless_add_encryption(buf, ops, name);
  }

  blobmsg_close_table(buf, table);
  wireless_lib.close();
  return true;
}

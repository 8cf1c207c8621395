// The table "iwinfo": live details of one interface or radio.
#include <string.h>

#include "wireless/wireless.h"

namespace {

// 802.11 modes: "ac" leads although its bit is the highest.
constexpr wireless_bit wireless_hwmodes[] = {
    {0x10, "ac", 0, false}, {0x01, "a", 0, false}, {0x02, "b", 0, false},
    {0x04, "g", 0, false},  {0x08, "n", 0, false},
};

constexpr wireless_bit wireless_htmodes[] = {
    {0x01, "HT20", 0, false},   {0x02, "HT40", 0, false},  {0x04, "VHT20", 0, false},
    {0x08, "VHT40", 0, false},  {0x10, "VHT80", 0, false}, {0x20, "VHT80+80", 0, false},
    {0x40, "VHT160", 0, false},
};

constexpr wireless_bit wireless_wpa_versions[] = {
    {0x01, nullptr, 1, false},
    {0x02, nullptr, 2, false},
    {0x04, nullptr, 3, false},
};

constexpr wireless_bit wireless_auth_suites[] = {
    {0x04, "psk", 0, false}, {0x02, "802.1x", 0, false}, {0x08, "sae", 0, false},
    {0x10, "owe", 0, false}, {0x01, "none", 0, true},
};

constexpr wireless_bit wireless_wep_algs[] = {
    {0x01, "open", 0, false},
    {0x02, "shared", 0, false},
};

constexpr wireless_bit wireless_ciphers[] = {
    {0x02, "wep-40", 0, false}, {0x20, "wep-104", 0, false}, {0x04, "tkip", 0, false},
    {0x10, "ccmp", 0, false},   {0x08, "wrap", 0, false},    {0x40, "aes-ocb", 0, false},
    {0x80, "ckip", 0, false},   {0x01, "none", 0, true},
};

// One integer or text operation, added under `key` when it succeeds. A
// backend that leaves an operation out (null) fails it.
void wireless_add_int(struct blob_buf *buf, const char *key, wireless_int_op getter,
                      const char *name) {
  int value = 0;
  if (getter && getter(name, &value) == 0)
    blobmsg_add_u32(buf, key, static_cast<uint32_t>(value));
}

void wireless_add_string(struct blob_buf *buf, const char *key, wireless_text_op getter,
                         const char *name) {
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
bool wireless_get_record(wireless_text_op getter, const char *name, Record *record) {
  memset(record, 0, sizeof(*record));
  return getter && getter(name, reinterpret_cast<char *>(record)) == 0;
}

void wireless_add_hardware(struct blob_buf *buf, const struct iwinfo_ops *ops, const char *name) {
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
  wireless_add_string(buf, "name", ops->hardware_name, name);
  blobmsg_close_table(buf, hardware);
}

void wireless_add_mode(struct blob_buf *buf, const struct iwinfo_ops *ops, const char *name) {
  int mode = 0;
  if (!ops->mode || ops->mode(name, &mode) != 0)
    return;
  // A number the table has no text for adds nothing; the count may be a
  // macro or an enumerator, of any integer type.
  if (mode < 0 || static_cast<long long>(mode) >= static_cast<long long>(IWINFO_OPMODE_COUNT))
    return;
  if (!wireless_lib.opmode_names[mode])
    return;
  blobmsg_add_string(buf, "mode", wireless_lib.opmode_names[mode]);
}

void wireless_add_encryption(struct blob_buf *buf, const struct iwinfo_ops *ops, const char *name) {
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
    uint16_t ciphers = static_cast<uint16_t>(crypto.group_ciphers | crypto.pair_ciphers);
    wireless_add_bits(buf, "ciphers", wireless_ciphers, ciphers);
  }
  blobmsg_close_table(buf, table);
}

void wireless_add_modelist(struct blob_buf *buf, const char *key, wireless_int_op getter,
                           const char *name, std::span<const wireless_bit> table) {
  int bits = 0;
  if (getter && getter(name, &bits) == 0)
    wireless_add_bits(buf, key, table, static_cast<uint32_t>(bits));
}

}  // namespace

bool wireless_add_details(struct blob_buf *buf, const char *name, bool radio_only) {
  if (!wireless_lib_bind())
    return false;
  const struct iwinfo_ops *ops = wireless_lib.backend(name);
  if (!ops)
    return false;

  // Only the operations the answer needs are called: the table's others
  // (probe, lists, phy lookups, its own close) are never touched.
  void *table = blobmsg_open_table(buf, "iwinfo");
  wireless_add_int(buf, "signal", ops->signal, name);
  wireless_add_int(buf, "noise", ops->noise, name);
  wireless_add_int(buf, "channel", ops->channel, name);
  wireless_add_string(buf, "country", ops->country, name);
  wireless_add_string(buf, "phy", ops->phyname, name);
  wireless_add_int(buf, "txpower", ops->txpower, name);
  wireless_add_int(buf, "txpower_offset", ops->txpower_offset, name);
  wireless_add_int(buf, "frequency", ops->frequency, name);
  wireless_add_int(buf, "frequency_offset", ops->frequency_offset, name);
  wireless_add_modelist(buf, "hwmodes", ops->hwmodelist, name, wireless_hwmodes);
  wireless_add_modelist(buf, "htmodes", ops->htmodelist, name, wireless_htmodes);
  wireless_add_hardware(buf, ops, name);

  if (!radio_only) {
    wireless_add_int(buf, "quality", ops->quality, name);
    wireless_add_int(buf, "quality_max", ops->quality_max, name);
    wireless_add_int(buf, "bitrate", ops->bitrate, name);
    wireless_add_mode(buf, ops, name);
    wireless_add_string(buf, "ssid", ops->ssid, name);
    wireless_add_string(buf, "bssid", ops->bssid, name);
    wireless_add_encryption(buf, ops, name);
  }

  blobmsg_close_table(buf, table);
  wireless_lib.close();
  return true;
}

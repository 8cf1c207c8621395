// The one walker of the bit tables.
#include "wireless/wireless.h"

// Walks rows, not bits: a set bit without a row adds nothing. With wireless_hwmodes, 0x11 gives
// "ac", "a"; 0 gives an empty array.
void wireless_add_bits(struct blob_buf *buf, const char *key, std::span<const wireless_bit> table,
                       uint32_t bits) {
  void *array = blobmsg_open_array(buf, key);
  for (const wireless_bit &row : table) {
    if (!(bits & row.bit) && !(row.when_empty && bits == 0))
      continue;
    if (row.text)
      blobmsg_add_string(buf, nullptr, row.text);
    else
      blobmsg_add_u32(buf, nullptr, static_cast<uint32_t>(row.number));
  }
  blobmsg_close_array(buf, array);
}

// The host hint table: one record per MAC address, keyed by its text.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "core/keyed_node.h"
#include "core/reply_limit.h"
#include "hosts/hints.h"

namespace {

constexpr size_t host_hint_key_size = 18;  // "AA:BB:CC:DD:EE:FF" and its zero

// What one record puts in the answer: its table, each address as its
// longest text, its name.
constexpr size_t hint_entry_len = reply_field_len(host_hint_key_size - 1, 0);
constexpr size_t hint_ipv4_len = reply_field_len(4, INET_ADDRSTRLEN);
constexpr size_t hint_ipv6_len = reply_field_len(4, INET6_ADDRSTRLEN);
size_t host_hint_name_len(const char *name) {
  return reply_field_len(4, strlen(name) + 1);
}

// Takes len more bytes of the answer, or marks the table full when they
// would no longer fit in one bus message.
bool host_hints_take(struct host_hints *hh, size_t len) {
  if (hh->hints_full || hh->hints_len + len > reply_max_len) {
    hh->hints_full = true;
    return false;
  }
  hh->hints_len += len;
  return true;
}

}  // namespace

void host_hints_init(struct host_hints *hh) {
  avl_init(&hh->hints, avl_strcmp, false, nullptr);
  hh->hints_len = sizeof(struct blob_attr);  // the answer's root table
  hh->hints_full = false;
}

struct host_hint *host_hint_get(struct host_hints *hh, const uint8_t *mac) {
  if (!mac)
    return nullptr;
  char text[18];
  format_mac_at(text, mac);
  if (struct host_hint *found = keyed_node_find<struct host_hint>(&hh->hints, text))
    return found;

  if (!host_hints_take(hh, hint_entry_len))
    return nullptr;
  auto *hint = keyed_node_insert<struct host_hint>(&hh->hints, text, host_hint_key_size);
  if (!hint) {
    hh->hints_len -= hint_entry_len;
    return nullptr;
  }
  hint->hh = hh;
  return hint;
}

bool host_hint_addr_zero(const void *addr, size_t len) {
  const auto *bytes = static_cast<const uint8_t *>(addr);
  for (size_t i = 0; i < len; i++)
    if (bytes[i])
      return false;
  return true;
}

void host_hint_fill_ipv4(struct host_hint *hint, const void *addr4) {
  if (host_hint_addr_zero(&hint->ipv4, sizeof(hint->ipv4)))
    host_hint_set_ipv4(hint, addr4);
}

void host_hint_fill_ipv6(struct host_hint *hint, const void *addr6) {
  if (host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6)))
    host_hint_set_ipv6(hint, addr6);
}

// An address costs its room once, when the record first gets one.
void host_hint_set_ipv4(struct host_hint *hint, const void *addr4) {
  if (host_hint_addr_zero(&hint->ipv4, sizeof(hint->ipv4)) &&
      !host_hint_addr_zero(addr4, sizeof(hint->ipv4)) && !host_hints_take(hint->hh, hint_ipv4_len))
    return;
  memcpy(&hint->ipv4, addr4, sizeof(hint->ipv4));
}

void host_hint_set_ipv6(struct host_hint *hint, const void *addr6) {
  if (host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6)) &&
      !host_hint_addr_zero(addr6, sizeof(hint->ipv6)) && !host_hints_take(hint->hh, hint_ipv6_len))
    return;
  memcpy(&hint->ipv6, addr6, sizeof(hint->ipv6));
}

void host_hint_fill_name(struct host_hint *hint, const char *name) {
  if (!name || hint->name || !host_hints_take(hint->hh, host_hint_name_len(name)))
    return;
  hint->name = strdup(name);  // no memory: stays unnamed, a later source may fill it
  if (!hint->name)
    hint->hh->hints_len -= host_hint_name_len(name);
}

void host_hint_replace_name(struct host_hint *hint, const char *name) {
  if (hint->name) {
    hint->hh->hints_len -= host_hint_name_len(hint->name);
    free(hint->name);
    hint->name = nullptr;
  }
  host_hint_fill_name(hint, name);
}

// The host hint table: one record per MAC address, keyed by its text.
#include <stdlib.h>
#include <string.h>

#include "hosts/hints.h"

namespace {

constexpr size_t mac_text_len = 18;  // "AA:BB:CC:DD:EE:FF" and its zero

}  // namespace

void host_hints_init(struct deferred_request *dr) {
  avl_init(&dr->hints, avl_strcmp, false, nullptr);
}

struct host_hint *host_hint_get(struct deferred_request *dr, const uint8_t *mac) {
  if (!mac)
    return nullptr;
  // format_mac's buffer is shared: the key is copied before anything else
  // can call it.
  const char *text = format_mac(mac);
  struct avl_node *found = avl_find(&dr->hints, text);
  if (found)
    return container_of(found, struct host_hint, node);

  char *key = nullptr;
  auto *hint = static_cast<struct host_hint *>(calloc_a(sizeof(struct host_hint), &key, mac_text_len));
  if (!hint)
    return nullptr;
  memcpy(key, text, mac_text_len);
  hint->node.key = key;
  avl_insert(&dr->hints, &hint->node);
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
    memcpy(&hint->ipv4, addr4, sizeof(hint->ipv4));
}

void host_hint_fill_ipv6(struct host_hint *hint, const void *addr6) {
  if (host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6)))
    memcpy(&hint->ipv6, addr6, sizeof(hint->ipv6));
}

void host_hint_fill_name(struct host_hint *hint, const char *name) {
  if (name && !hint->name)
    hint->name = strdup(name);  // no memory: stays unnamed, a later source may fill it
}

void host_hint_replace_name(struct host_hint *hint, const char *name) {
  free(hint->name);
  hint->name = name ? strdup(name) : nullptr;
}

// Source 5: the router's own interfaces. Addresses are gathered per
// interface name first, so that interfaces sharing one MAC address (a
// bridge and its ports) give the addresses of the name that sorts first.
#include <netpacket/packet.h>
#include <stdlib.h>
#include <string.h>

#include "core/keyed_node.h"
#include "hosts/hints.h"
#include "netdev/netdev.h"

namespace {

struct local_iface {
  struct avl_node node;  // key: the interface name, behind the record
  uint8_t mac[6];
  struct in6_addr ipv6;
  struct in_addr ipv4;
};

struct local_iface *local_iface_get(struct avl_tree *ifaces, const char *name) {
  if (struct local_iface *found = keyed_node_find<struct local_iface>(ifaces, name))
    return found;
  return keyed_node_insert<struct local_iface>(ifaces, name, strlen(name) + 1);
}

void local_iface_add(struct local_iface *iface, const struct sockaddr *sa) {
  switch (sa->sa_family) {
    case AF_INET6:
      iface->ipv6 = reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_addr;
      break;
    case AF_PACKET: {
      const auto *sll = reinterpret_cast<const struct sockaddr_ll *>(sa);
      if (sll->sll_halen == 6)
        memcpy(iface->mac, sll->sll_addr, 6);
      break;
    }
    case AF_INET: iface->ipv4 = reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr; break;
    default: break;
  }
}

void local_iface_apply(struct host_hints *hh, const struct local_iface *iface) {
  // No hardware address: loopback, tun and the like.
  if (mac_is_zero(iface->mac))
    return;
  bool no4 = host_hint_addr_zero(&iface->ipv4, sizeof(iface->ipv4));
  bool no6 = host_hint_addr_zero(&iface->ipv6, sizeof(iface->ipv6));
  if (no4 && no6)
    return;
  struct host_hint *hint = host_hint_get(hh, iface->mac);
  if (!hint)
    return;
  if (!no4)
    host_hint_fill_ipv4(hint, &iface->ipv4);
  if (!no6)
    host_hint_fill_ipv6(hint, &iface->ipv6);
}

}  // namespace

void hints_from_ifaddrs(struct host_hints *hh, const struct ifaddrs *list) {
  struct avl_tree ifaces;
  avl_init(&ifaces, avl_strcmp, false, nullptr);

  for (const struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !ifa->ifa_name)
      continue;
    struct local_iface *iface = local_iface_get(&ifaces, ifa->ifa_name);
    if (iface)
      local_iface_add(iface, ifa->ifa_addr);
  }

  struct local_iface *iface, *next;
  avl_for_each_element_safe(&ifaces, iface, node, next) {
    local_iface_apply(hh, iface);
    avl_delete(&ifaces, &iface->node);
    free(iface);
  }
}

// The plugin's own length-checked dumps first, as getNetworkDevices reads
// them: a C library's getifaddrs need not stop at a malformed message
// (musl's does not). getifaddrs only when the dumps cannot be had.
void hints_from_interfaces(struct host_hints *hh) {
  struct link_dump dump;
  if (link_dump_read(&dump)) {
    hints_from_ifaddrs(hh, link_dump_ifaddrs(&dump));
    link_dump_free(&dump);
    return;
  }
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) == -1)
    return;
  hints_from_ifaddrs(hh, list);
  freeifaddrs(list);
}

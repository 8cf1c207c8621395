// Socket addresses as reply text.
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>

#include "core/addr_text.h"
#include "core/rpc.h"
#include "netdev/netdev.h"

// Writes a socket address as text into the caller's buffer and compares two by their IP bytes;
// both functions check sa_family before they cast to a family's own layout.
const char *format_sockaddr(const struct sockaddr *addr, char text[INET6_ADDRSTRLEN]) {
  // Emptied first, so a null address or a family without a case below still returns a terminated
  // string.
  text[0] = '\0';
  if (!addr)
    return text;
  switch (addr->sa_family) {
    case AF_INET: {
      auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
      addr_text_format(AF_INET, &in->sin_addr, text);
      break;
    }
    case AF_INET6: {
      auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
      addr_text_format(AF_INET6, &in6->sin6_addr, text);
      break;
    }
    case AF_PACKET: {
      // sll_addr holds eight bytes, so the first six are there whatever
      // sll_halen says.
      auto *ll = reinterpret_cast<const struct sockaddr_ll *>(addr);
      static_assert(sizeof(ll->sll_addr) >= 6);
      format_mac_at(text, ll->sll_addr);
      break;
    }
    default: break;
  }
  return text;
}

bool sockaddr_same_address(const struct sockaddr *a, const struct sockaddr *b) {
  if (!a || !b || a->sa_family != b->sa_family)
    return false;
  if (a->sa_family == AF_INET)
    return memcmp(&reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr,
                  &reinterpret_cast<const struct sockaddr_in *>(b)->sin_addr,
                  sizeof(struct in_addr)) == 0;
  // The scope id is left out too, so fe80::1 on two interfaces counts as the same.
  if (a->sa_family == AF_INET6)
    return memcmp(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr,
                  &reinterpret_cast<const struct sockaddr_in6 *>(b)->sin6_addr,
                  sizeof(struct in6_addr)) == 0;
  // Two link-layer addresses end here, unequal even when their bytes match.
  return false;
}

// Hand-made interface address lists, for the cases a kernel list shows
// rarely or never (entries without a name or an address, flag mixes).
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

namespace netdev_test {

using addr = std::optional<sockaddr_storage>;

inline addr inet(const char *text) {
  sockaddr_storage ss = {};
  auto *in = reinterpret_cast<sockaddr_in *>(&ss);
  in->sin_family = AF_INET;
  if (inet_pton(AF_INET, text, &in->sin_addr) != 1)
    throw std::invalid_argument(text);
  return ss;
}

inline addr inet6(const char *text) {
  sockaddr_storage ss = {};
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  in6->sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, text, &in6->sin6_addr) != 1)
    throw std::invalid_argument(text);
  return ss;
}

inline addr packet(unsigned short hatype, int ifindex, const uint8_t (&mac)[8],
                   unsigned char halen = 6) {
  sockaddr_storage ss = {};
  auto *ll = reinterpret_cast<sockaddr_ll *>(&ss);
  ll->sll_family = AF_PACKET;
  ll->sll_hatype = hatype;
  ll->sll_ifindex = ifindex;
  ll->sll_halen = halen;
  memcpy(ll->sll_addr, mac, 8);
  return ss;
}

inline addr family_only(int family) {
  sockaddr_storage ss = {};
  ss.ss_family = static_cast<sa_family_t>(family);
  return ss;
}

// A list built entry by entry; head() is its first entry (nullptr if none).
class FakeList {
 public:
  struct ifaddrs *add(std::optional<std::string> name, addr address, unsigned flags = 0,
                      addr netmask = std::nullopt, addr broad = std::nullopt) {
    struct ifaddrs &e = nodes_.emplace_back();
    e = {};
    if (name)
      e.ifa_name = names_.emplace_back(*name).data();
    e.ifa_flags = flags;
    e.ifa_addr = keep(address);
    e.ifa_netmask = keep(netmask);
    e.ifa_broadaddr = keep(broad);
    if (nodes_.size() > 1)
      nodes_[nodes_.size() - 2].ifa_next = &e;
    return &e;
  }
  struct ifaddrs *head() {
    return nodes_.empty() ? nullptr : &nodes_.front();
  }

 private:
  struct sockaddr *keep(const addr &a) {
    if (!a)
      return nullptr;
    return reinterpret_cast<struct sockaddr *>(&addrs_.emplace_back(*a));
  }
  std::deque<struct ifaddrs> nodes_;  // a deque keeps earlier entries in place
  std::deque<std::string> names_;
  std::deque<sockaddr_storage> addrs_;
};

}  // namespace netdev_test

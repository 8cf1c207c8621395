// libFuzzer target for the reader of the kernel's link and address dumps:
// the input is one received batch of netlink messages (RTM_NEWLINK,
// RTM_NEWADDR, RTM_NEWSTATS, any others), walked where it lies as the two dumps walk
// theirs; then every lookup and every entry of the address list built
// from them is used as a device table would use it.
#include <linux/netlink.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "netdev/netdev.h"

namespace {

bool take_both(struct link_dump *d, const struct nlmsghdr *nlh) {
  return link_dump_take_link(d, nlh) && link_dump_take_addr(d, nlh) && link_dump_take_stats(d, nlh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // netlink messages lie 4-aligned in a receive buffer
  std::vector<uint32_t> buf(size / 4 + 1);
  memcpy(buf.data(), data, size);
  struct link_dump d = {};
  // one received batch, answering the request its first message answers
  uint32_t seq = size >= sizeof(struct nlmsghdr)
                     ? reinterpret_cast<const struct nlmsghdr *>(buf.data())->nlmsg_seq
                     : 0;
  bool done = false;
  if (!link_dump_take(&d, buf.data(), size, seq, take_both, &done)) {
    link_dump_free(&d);
    return 0;
  }
  if (!link_dump_finish(&d))
    return 0;

  size_t sink = 0;
  for (uint32_t i = 0; i < d.n_links; i++) {
    const struct link_dump_link *l = link_dump_find(&d, d.links[i].name);
    if (l && l->master)
      if (const struct link_dump_link *m = link_dump_by_index(&d, static_cast<int32_t>(l->master)))
        sink += strlen(m->name);
  }
  struct addr_index idx;
  addr_index_build(&idx, link_dump_ifaddrs(&d));
  char text[INET6_ADDRSTRLEN];
  for (uint32_t i = 0; i < d.n_links; i++) {
    struct addr_cursor cur = addr_index_find(&idx, d.links[i].name);
    while (struct ifaddrs *e = addr_index_next(&cur)) {
      sink += strlen(format_sockaddr(e->ifa_addr, text)) +
              strlen(format_sockaddr(e->ifa_netmask, text));
      if (e->ifa_broadaddr && !sockaddr_same_address(e->ifa_broadaddr, e->ifa_addr))
        sink += strlen(format_sockaddr(e->ifa_broadaddr, text));
    }
  }
  addr_index_free(&idx);
  link_dump_free(&d);
  return sink == 1 ? 1 : 0;
}

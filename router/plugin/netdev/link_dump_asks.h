// What link_dump_read asks the kernel for: the bodies of its three dump
// requests, shared with the benchmark that times those dumps alone.
#pragma once

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

struct link_dump_asks {
  // Links without their counters: with them the kernel also sums every
  // device's IPv6 statistics over every CPU, the largest part of the
  // dump's cost and nothing the answer shows. The counters alone come
  // from the stats dump.
  struct {
    struct ifinfomsg ifi;
    struct rtattr rta;
    uint32_t mask;
  } links;
  struct ifaddrmsg addrs;     // every address of every family
  struct if_stats_msg stats;  // the 64-bit link counters alone
};

inline struct link_dump_asks link_dump_asks_make() {
  struct link_dump_asks a = {};
  a.links.rta = {RTA_LENGTH(sizeof(uint32_t)), IFLA_EXT_MASK};
  a.links.mask = RTEXT_FILTER_SKIP_STATS;
  a.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  return a;
}

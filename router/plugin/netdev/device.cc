// The table of one entry of /sys/class/net. MTU, queue length, state,
// master and counters come from the kernel's link dump when it has the
// device; the rest from sysfs, each attribute one openat() and one read()
// on a path built once per device ("<name>/..." for a bridge's ports and
// the wireless check; a device that the dump lacks is read whole relative
// to its own directory). Addresses come from the request's address index.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <libgen.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/rpc.h"
#include "netdev/netdev.h"
#include "netdev/table_layout.h"

namespace {

// Operational states (RFC 2863 numbering, as IFLA_OPERSTATE carries them)
// that sysfs shows as "unknown" and "up".
constexpr uint8_t device_oper_unknown = 0, device_oper_up = 6;

struct device_flag {
  std::string_view name;
  uint32_t bit;
};

constexpr std::array<device_flag, 7> device_flags = {{
    {"up", IFF_UP},
    {"broadcast", IFF_BROADCAST},
    {"promisc", IFF_PROMISC},
    {"loopback", IFF_LOOPBACK},
    {"noarp", IFF_NOARP},
    {"multicast", IFF_MULTICAST},
    {"pointtopoint", IFF_POINTOPOINT},
}};

// A bridge lists its ports in brif/; anything else has no such directory.
void device_add_bridge(struct table_layout *l, struct sysfs_dev_path *p) {
  int fd = openat(p->dirfd, sysfs_dev_path_at(p, "brif"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR *brif = fdopendir(fd);
  if (!brif) {
    close(fd);
    return;
  }
  table_layout_bool(l, "bridge", true);
  size_t ports = table_layout_open(l, "ports");
  while (struct dirent *de = readdir(brif)) {
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
      table_layout_text(l, {}, de->d_name);
  }
  table_layout_close(l, ports, BLOBMSG_TYPE_ARRAY);
  closedir(brif);
  table_layout_text(l, "id", sysfs_dev_read(p, "bridge/bridge_id"));
  table_layout_bool(l, "stp", strcmp(sysfs_dev_read(p, "bridge/stp_state"), "0") != 0);
}

// The master link points at the master's directory; its last component is
// the master's name. The buffer takes any target that sysfs makes whole: a
// cut target would name the wrong device, so one that fills it is dropped.
void device_add_master(struct table_layout *l, struct sysfs_dev_path *p) {
  char target[256];
  ssize_t n = readlinkat(p->dirfd, sysfs_dev_path_at(p, "master"), target, sizeof(target) - 1);
  if (n < 1 || n >= static_cast<ssize_t>(sizeof(target) - 1))
    return;
  target[n] = '\0';
  table_layout_text(l, "master", basename(target));
}

void device_add_int(struct table_layout *l, std::string_view key, int32_t v) {
  if (v > 0)
    table_layout_u32(l, key, static_cast<uint32_t>(v));
}

// One address table per entry of the family, in list order; cur is the
// device's cursor at its first entry (a copy: each walk starts there).
void device_add_addrs(struct table_layout *l, struct addr_cursor cur, int family,
                      std::string_view key, uint32_t *flags) {
  char text[INET6_ADDRSTRLEN];
  size_t arr = table_layout_open(l, key);
  while (struct ifaddrs *e = addr_index_next(&cur)) {
    if (e->ifa_addr->sa_family != family)
      continue;
    size_t t = table_layout_open(l, {});
    table_layout_text(l, "address", format_sockaddr(e->ifa_addr, text));
    // The kernel gives every address a netmask; without one the text is empty.
    table_layout_text(l, "netmask", format_sockaddr(e->ifa_netmask, text));
    // ifa_broadaddr and ifa_dstaddr share one place; the flags say which.
    // getifaddrs() puts the entry's own address there when the kernel gave
    // neither a broadcast nor a peer address: that is no address to report.
    if (e->ifa_broadaddr && !sockaddr_same_address(e->ifa_broadaddr, e->ifa_addr)) {
      if (e->ifa_flags & IFF_POINTOPOINT)
        table_layout_text(l, "remote", format_sockaddr(e->ifa_broadaddr, text));
      else if (e->ifa_flags & IFF_BROADCAST)
        table_layout_text(l, "broadcast", format_sockaddr(e->ifa_broadaddr, text));
    }
    table_layout_close(l, t, BLOBMSG_TYPE_TABLE);
    *flags |= e->ifa_flags;
  }
  table_layout_close(l, arr, BLOBMSG_TYPE_ARRAY);
}

// Hardware type, index and MAC from the device's first link-layer entry.
void device_add_hw(struct table_layout *l, struct addr_cursor cur, uint32_t *flags) {
  while (struct ifaddrs *e = addr_index_next(&cur)) {
    if (e->ifa_addr->sa_family != AF_PACKET)
      continue;
    auto *ll = reinterpret_cast<const struct sockaddr_ll *>(e->ifa_addr);
    if (ll->sll_hatype == ARPHRD_ETHER) {
      char mac[18];
      format_mac_at(mac, ll->sll_addr);
      table_layout_field(l, BLOBMSG_TYPE_STRING, "mac", mac, sizeof(mac));
    }
    table_layout_u32(l, "type", ll->sll_hatype);
    table_layout_u32(l, "ifindex", static_cast<uint32_t>(ll->sll_ifindex));
    *flags |= e->ifa_flags;
    return;
  }
}

// Counter files below statistics/, in netdev_stat_names order.
constexpr std::array<const char *, 10> device_stat_paths = {
    "statistics/rx_bytes",   "statistics/tx_bytes",   "statistics/tx_errors",
    "statistics/rx_errors",  "statistics/tx_packets", "statistics/rx_packets",
    "statistics/multicast",  "statistics/collisions", "statistics/rx_dropped",
    "statistics/tx_dropped",
};

void device_add_stats(struct table_layout *l, struct sysfs_dev_path *p,
                      const struct link_dump_link *link) {
  size_t t = table_layout_open(l, "stats");
  for (size_t i = 0; i < netdev_stat_names.size(); i++)
    table_layout_u64(
        l, netdev_stat_names[i],
        link ? link->stats[i] : sysfs_parse_counter(sysfs_dev_read(p, device_stat_paths[i])));
  table_layout_close(l, t, BLOBMSG_TYPE_TABLE);
}

void device_add_flags(struct table_layout *l, uint32_t flags) {
  size_t t = table_layout_open(l, "flags");
  for (const device_flag &f : device_flags)
    table_layout_bool(l, f.name, (flags & f.bit) != 0);
  table_layout_close(l, t, BLOBMSG_TYPE_TABLE);
}

}  // namespace

void device_add_with_link(struct rpc_request *rq, int netfd, const char *name,
                          const struct link_dump_link *link, const struct link_dump *dump,
                          const struct addr_index *idx, const struct netdev_wireless *wireless) {
  struct table_layout l;
  table_layout_init(&l);
  size_t dev = table_layout_open(&l, name);
  table_layout_text(&l, "name", name);

  // A plain file among the entries has no attributes below it: every
  // attribute then reads as the empty text.
  struct sysfs_dev_path p;
  sysfs_dev_path_init(&p, netfd, name, !link, &rq->files_failed);
  // The dump tells a bridge by its kind; an entry it lacks has a brif/
  // directory if it is one.
  if (!link || link->bridge)
    device_add_bridge(&l, &p);
  // The master's index names it, when the dump holds it; else the link.
  const struct link_dump_link *master =
      link && link->master ? link_dump_by_index(dump, static_cast<int32_t>(link->master)) : nullptr;
  if (master)
    table_layout_text(&l, "master", master->name);
  else if (!link || link->master)
    device_add_master(&l, &p);
  // A kernel device that no phy names is not wireless; any other entry
  // tells by its own link.
  bool may_be_wireless = !link || netdev_wireless_may_be(wireless, name);
  table_layout_bool(&l, "wireless",
                    may_be_wireless && sysfs_dev_read(&p, "phy80211/index")[0] != '\0');
  if (link) {
    // sysfs shows the state "up" or "unknown" for these two, and prints
    // MTU and queue length signed
    table_layout_bool(&l, "up",
                      link->operstate == device_oper_up || link->operstate == device_oper_unknown);
    device_add_int(&l, "mtu", static_cast<int32_t>(link->mtu));
    device_add_int(&l, "qlen", static_cast<int32_t>(link->txqlen));
  } else {
    const char *state = sysfs_dev_read(&p, "operstate");
    table_layout_bool(&l, "up", strcmp(state, "up") == 0 || strcmp(state, "unknown") == 0);
    device_add_int(&l, "mtu", sysfs_parse_int(sysfs_dev_read(&p, "mtu")));
    device_add_int(&l, "qlen", sysfs_parse_int(sysfs_dev_read(&p, "tx_queue_len")));
  }

  uint32_t flags = 0;
  // the dump's text of the name, which its address list entries share
  const struct addr_cursor entries = addr_index_find(idx, link ? link->name : name);
  device_add_addrs(&l, entries, AF_INET, "ipaddrs", &flags);
  device_add_addrs(&l, entries, AF_INET6, "ip6addrs", &flags);
  device_add_hw(&l, entries, &flags);
  device_add_stats(&l, &p, link);
  device_add_flags(&l, flags);

  sysfs_dev_path_close(&p);
  table_layout_close(&l, dev, BLOBMSG_TYPE_TABLE);
  table_layout_put(&l, &rq->buf);
  table_layout_free(&l);
}

void network_device_add(struct rpc_request *rq, int netfd, const char *name,
                        const struct addr_index *idx) {
  device_add_with_link(rq, netfd, name, nullptr, nullptr, idx, nullptr);
}

// The table of one entry of /sys/class/net. MTU, queue length, state,
// master and counters come from the kernel's link dump when it has the
// device; the rest from sysfs, each attribute one openat() and one read()
// on a path built once per device ("<name>/..." for the bridge and
// wireless checks; a device that the dump lacks is read whole relative to
// its own directory). Addresses come from the request's address index.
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

namespace {

// Operational states (RFC 2863 numbering, as IFLA_OPERSTATE carries them)
// that sysfs shows as "unknown" and "up".
constexpr uint8_t device_oper_unknown = 0, device_oper_up = 6;

struct device_flag {
  const char *name;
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
void device_add_bridge(struct blob_buf *buf, struct sysfs_dev_path *p) {
  int fd = openat(p->dirfd, sysfs_dev_path_at(p, "brif"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR *brif = fdopendir(fd);
  if (!brif) {
    close(fd);
    return;
  }
  blobmsg_add_u8(buf, "bridge", 1);
  void *ports = blobmsg_open_array(buf, "ports");
  while (struct dirent *de = readdir(brif)) {
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
      blobmsg_add_string(buf, nullptr, de->d_name);
  }
  blobmsg_close_array(buf, ports);
  closedir(brif);
  blobmsg_add_string(buf, "id", sysfs_dev_read(p, "bridge/bridge_id"));
  blobmsg_add_u8(buf, "stp", strcmp(sysfs_dev_read(p, "bridge/stp_state"), "0") != 0);
}

// The master link points at the master's directory; its last component is
// the master's name. The buffer takes any target that sysfs makes whole: a
// cut target would name the wrong device, so one that fills it is dropped.
void device_add_master(struct blob_buf *buf, struct sysfs_dev_path *p) {
  char target[256];
  ssize_t n = readlinkat(p->dirfd, sysfs_dev_path_at(p, "master"), target, sizeof(target) - 1);
  if (n < 1 || n >= static_cast<ssize_t>(sizeof(target) - 1))
    return;
  target[n] = '\0';
  blobmsg_add_string(buf, "master", basename(target));
}

void device_add_int(struct blob_buf *buf, const char *key, int32_t v) {
  if (v > 0)
    blobmsg_add_u32(buf, key, static_cast<uint32_t>(v));
}

// One address table per entry of the family, in list order; cur is the
// device's cursor at its first entry (a copy: each walk starts there).
void device_add_addrs(struct blob_buf *buf, struct addr_cursor cur, int family, const char *key,
                      uint32_t *flags) {
  char text[INET6_ADDRSTRLEN];
  void *arr = blobmsg_open_array(buf, key);
  while (struct ifaddrs *e = addr_index_next(&cur)) {
    if (e->ifa_addr->sa_family != family)
      continue;
    void *t = blobmsg_open_table(buf, nullptr);
    blobmsg_add_string(buf, "address", format_sockaddr(e->ifa_addr, text));
    // The kernel gives every address a netmask; without one the text is empty.
    blobmsg_add_string(buf, "netmask", format_sockaddr(e->ifa_netmask, text));
    // ifa_broadaddr and ifa_dstaddr share one place; the flags say which.
    // getifaddrs() puts the entry's own address there when the kernel gave
    // neither a broadcast nor a peer address: that is no address to report.
    if (e->ifa_broadaddr && !sockaddr_same_address(e->ifa_broadaddr, e->ifa_addr)) {
      if (e->ifa_flags & IFF_POINTOPOINT)
        blobmsg_add_string(buf, "remote", format_sockaddr(e->ifa_broadaddr, text));
      else if (e->ifa_flags & IFF_BROADCAST)
        blobmsg_add_string(buf, "broadcast", format_sockaddr(e->ifa_broadaddr, text));
    }
    blobmsg_close_table(buf, t);
    *flags |= e->ifa_flags;
  }
  blobmsg_close_array(buf, arr);
}

// Hardware type, index and MAC from the device's first link-layer entry.
void device_add_hw(struct blob_buf *buf, struct addr_cursor cur, uint32_t *flags) {
  while (struct ifaddrs *e = addr_index_next(&cur)) {
    if (e->ifa_addr->sa_family != AF_PACKET)
      continue;
    auto *ll = reinterpret_cast<const struct sockaddr_ll *>(e->ifa_addr);
    if (ll->sll_hatype == ARPHRD_ETHER) {
      char mac[18];
      format_mac_at(mac, ll->sll_addr);
      blobmsg_add_string(buf, "mac", mac);
    }
    blobmsg_add_u32(buf, "type", ll->sll_hatype);
    blobmsg_add_u32(buf, "ifindex", static_cast<uint32_t>(ll->sll_ifindex));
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

void device_add_stats(struct blob_buf *buf, struct sysfs_dev_path *p,
                      const struct link_dump_link *link) {
  void *t = blobmsg_open_table(buf, "stats");
  for (size_t i = 0; i < netdev_stat_names.size(); i++)
    blobmsg_add_u64(
        buf, netdev_stat_names[i],
        link ? link->stats[i] : sysfs_parse_counter(sysfs_dev_read(p, device_stat_paths[i])));
  blobmsg_close_table(buf, t);
}

void device_add_flags(struct blob_buf *buf, uint32_t flags) {
  void *t = blobmsg_open_table(buf, "flags");
  for (const device_flag &f : device_flags)
    blobmsg_add_u8(buf, f.name, (flags & f.bit) != 0);
  blobmsg_close_table(buf, t);
}

}  // namespace

void device_add_with_link(struct rpc_request *rq, int netfd, const char *name,
                          const struct link_dump_link *link, const struct link_dump *dump,
                          const struct addr_index *idx) {
  struct blob_buf *buf = &rq->buf;
  void *dev = blobmsg_open_table(buf, name);
  blobmsg_add_string(buf, "name", name);

  // A plain file among the entries has no attributes below it: every
  // attribute then reads as the empty text.
  struct sysfs_dev_path p;
  sysfs_dev_path_init(&p, netfd, name, !link, &rq->files_failed);
  device_add_bridge(buf, &p);
  // The master's index names it, when the dump holds it; else the link.
  const struct link_dump_link *master =
      link && link->master ? link_dump_by_index(dump, static_cast<int32_t>(link->master)) : nullptr;
  if (master)
    blobmsg_add_string(buf, "master", master->name);
  else if (!link || link->master)
    device_add_master(buf, &p);
  blobmsg_add_u8(buf, "wireless", sysfs_dev_read(&p, "phy80211/index")[0] != '\0');
  if (link) {
    // sysfs shows the state "up" or "unknown" for these two, and prints
    // MTU and queue length signed
    blobmsg_add_u8(buf, "up",
                   link->operstate == device_oper_up || link->operstate == device_oper_unknown);
    device_add_int(buf, "mtu", static_cast<int32_t>(link->mtu));
    device_add_int(buf, "qlen", static_cast<int32_t>(link->txqlen));
  } else {
    const char *state = sysfs_dev_read(&p, "operstate");
    blobmsg_add_u8(buf, "up", strcmp(state, "up") == 0 || strcmp(state, "unknown") == 0);
    device_add_int(buf, "mtu", sysfs_parse_int(sysfs_dev_read(&p, "mtu")));
    device_add_int(buf, "qlen", sysfs_parse_int(sysfs_dev_read(&p, "tx_queue_len")));
  }

  uint32_t flags = 0;
  const struct addr_cursor entries = addr_index_find(idx, name);
  device_add_addrs(buf, entries, AF_INET, "ipaddrs", &flags);
  device_add_addrs(buf, entries, AF_INET6, "ip6addrs", &flags);
  device_add_hw(buf, entries, &flags);
  device_add_stats(buf, &p, link);
  device_add_flags(buf, flags);

  sysfs_dev_path_close(&p);
  blobmsg_close_table(buf, dev);
}

void network_device_add(struct rpc_request *rq, int netfd, const char *name,
                        const struct addr_index *idx) {
  device_add_with_link(rq, netfd, name, nullptr, nullptr, idx);
}

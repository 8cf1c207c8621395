// getNetworkDevices: one table per entry of /sys/class/net, built from one
// link dump and one address dump of route netlink per request, with the
// few facts the dumps lack from sysfs; from sysfs attributes and
// getifaddrs() alone when a dump fails.
#pragma once

#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

#include "core/file.h"
#include "core/platform.h"
#include "core/request.h"
#include "netdev/pos_table.h"

struct sockaddr;
struct nlmsghdr;

// The ten counters of a device's statistics directory, in reply order.
inline constexpr std::array<std::string_view, 10> netdev_stat_names = {
    "rx_bytes",   "tx_bytes",  "tx_errors",  "rx_errors",  "tx_packets",
    "rx_packets", "multicast", "collisions", "rx_dropped", "tx_dropped",
};

inline constexpr const char netdev_class_path[] = "/sys/class/net";

// ---- sysfs attributes (sysfs.cc) ----

// The room an attribute is read into: a whole read and its probe.
inline constexpr size_t sysfs_attr_room = file_max_sysfs + file_probe + 1;

// Reads the attribute whose path the format gives, relative to dirfd
// (AT_FDCWD for an absolute path), into text (sysfs_attr_room bytes). The
// path is cut to 127 characters; the attribute is read with one read(),
// its first 127 bytes kept, and trailing white space is stripped. Returns
// text: empty when the file cannot be opened or read, or holds more than
// file_max_sysfs bytes (a failed file, which sets *failed; see
// core/file.h).
const char *read_sysfs_attr(char *text, bool *failed, int dirfd, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The number an attribute text gives as atoi() reads it (white space, a
// sign, digits); texts outside the int range give 0, as do texts without
// digits.
int32_t sysfs_parse_int(const char *text);

// The unsigned decimal number at the start of a counter text (strtoull,
// base 10); 0 without leading digits.
uint64_t sysfs_parse_counter(const char *text);

// Where a device's attributes are read: relative to a descriptor of the
// device's own directory (opened once, for a device read whole from
// sysfs), or as "<name>/<attr>" relative to /sys/class/net with the
// "<name>/" part built once (for the few attributes of a device that the
// dump gives, where opening the directory would cost two calls more).
struct sysfs_dev_path {
  int dirfd;                    // the device's directory, or /sys/class/net
  bool owned;                   // dirfd is the device's, opened here
  size_t base;                  // length of "<name>/"; 0 when dirfd is the device's
  char text[NAME_MAX + 64];     // any entry name and the longest attribute
  char value[sysfs_attr_room];  // the attribute last read
  bool *failed;                 // the call's file outcome
};

// own_dir: open the device's directory once (O_PATH); a plain file among
// the entries opens none, and every attribute then reads as the empty text.
// Failed attributes set *failed.
void sysfs_dev_path_init(struct sysfs_dev_path *p, int netfd, const char *name, bool own_dir,
                         bool *failed);
void sysfs_dev_path_close(struct sysfs_dev_path *p);
// The path of attr relative to p->dirfd.
const char *sysfs_dev_path_at(struct sysfs_dev_path *p, const char *attr);
// read_sysfs_attr() of the device's attribute attr, into p->value: valid
// until the next read of p.
const char *sysfs_dev_read(struct sysfs_dev_path *p, const char *attr);

// ---- socket addresses (sockaddr.cc) ----

// IPv4 and IPv6 addresses as addr_text_format writes them, link-layer
// addresses as format_mac_at() writes their first six bytes, everything
// else (and no address) as the empty text; into text, which it returns.
const char *format_sockaddr(const struct sockaddr *addr, char text[INET6_ADDRSTRLEN]);

// Whether two socket addresses hold the same IPv4 or IPv6 address.
bool sockaddr_same_address(const struct sockaddr *a, const struct sockaddr *b);

// ---- per-request index of the address list (addr_index.cc) ----

struct addr_index_slot;  // addr_index.cc
struct addr_index_hint;

// Groups the entries of one getifaddrs() list by interface name, so that a
// device finds its own entries without walking the whole list. Within a
// name, entries stay in list order. Entries without a name or an address
// are left out: they belong to no device.
struct addr_index {
  struct ifaddrs *list;           // the list indexed (may be nullptr)
  bool walk;                      // no table: every lookup walks the list
  struct ifaddrs **order;         // entries grouped by name
  struct addr_index_slot *slots;  // one per name; nullptr: no table
  struct pos_table names;         // the slots by name
  struct addr_index_hint *hints;  // slots by the address of a name's text
  uint32_t entries, n_hints;
};

// Indexes list. When memory runs out the index falls back to walking the
// list for every lookup, which gives the same entries more slowly.
void addr_index_build(struct addr_index *idx, struct ifaddrs *list);
// An index that always walks the list (the fallback of addr_index_build).
void addr_index_walk(struct addr_index *idx, struct ifaddrs *list);
void addr_index_free(struct addr_index *idx);

// The entries of one device, in list order.
struct addr_cursor {
  struct ifaddrs *const *pos, *const *end;  // index mode
  struct ifaddrs *walk;                     // walk mode: next entry to test
  const char *name;
};

// Cheapest with the very text that the list's entries name (a dump link's
// name): found by its address then.
struct addr_cursor addr_index_find(const struct addr_index *idx, const char *name);
// The next entry of the cursor's device, or nullptr at the end.
struct ifaddrs *addr_index_next(struct addr_cursor *cur);

// ---- the kernel's link and address dumps (link_dump.cc) ----

// One link of the RTM_GETLINK dump.
struct link_dump_link {
  char name[IFNAMSIZ];
  int32_t index;
  uint32_t flags;     // ifi_flags
  uint16_t type;      // ARPHRD_*
  uint8_t addr_len;   // 0: no link-layer address
  uint8_t operstate;  // IF_OPER_*
  uint8_t addr[32];
  bool complete;  // MTU, queue length, state and counters all came
  bool facts;     // MTU, queue length and state came (counters may follow)
  bool counted;   // the counters came
  bool bridge;    // IFLA_LINKINFO names the kind "bridge"
  uint32_t mtu, txqlen;
  uint32_t master;     // index of the master, 0 for none
  uint64_t stats[10];  // in netdev_stat_names order
};

// link_dump.cc
struct link_dump_addr;
struct link_dump_stats;
struct link_dump_ifa;

// The links and addresses of both dumps, the links by name and by index,
// and the address list built from them.
struct link_dump {
  struct link_dump_link *links;
  uint32_t n_links, links_cap;
  struct link_dump_addr *addrs;
  uint32_t n_addrs, addrs_cap;
  struct link_dump_stats *stats;  // of the RTM_GETSTATS dump, by index
  uint32_t n_stats, stats_cap;
  struct pos_table by_name, by_index;  // no slots: no tables yet
  struct link_dump_ifa *nodes;         // the address list
};

// Both dumps, the lookup tables and the address list; false (and nothing
// held) when a dump fails or memory runs out.
bool link_dump_read(struct link_dump *d);
void link_dump_free(struct link_dump *d);
// The steps of link_dump_read, for a reader of other messages (a fuzz
// target): one message of the link or the address dump each, false when
// memory runs out; then the tables and the list (false: all released).
bool link_dump_take_link(struct link_dump *d, const struct nlmsghdr *nlh);
bool link_dump_take_addr(struct link_dump *d, const struct nlmsghdr *nlh);
bool link_dump_take_stats(struct link_dump *d, const struct nlmsghdr *nlh);
// One received batch of len bytes (4-aligned) of a dump: each whole message
// of sequence number seq handed to take where it lies, up to NLMSG_DONE
// (then *done). False on an error message, a dump the kernel marks as
// interrupted, or when take fails.
bool link_dump_take(struct link_dump *d, const void *batch, size_t len, uint32_t seq,
                    bool (*take)(struct link_dump *, const struct nlmsghdr *), bool *done);
bool link_dump_finish(struct link_dump *d);
// The link named name when the dump gave every fact of it, else nullptr.
const struct link_dump_link *link_dump_find(const struct link_dump *d, const char *name);
// The first link of the dump with that index, complete or not, else
// nullptr.
const struct link_dump_link *link_dump_by_index(const struct link_dump *d, int32_t index);
// The address list in getifaddrs() order (nullptr when empty).
struct ifaddrs *link_dump_ifaddrs(const struct link_dump *d);

// ---- the wireless class (wireless_class.cc) ----

inline constexpr const char netdev_wireless_class_path[] = "/sys/class/ieee80211";

// The names that the phys of the wireless class list as their devices.
struct netdev_wireless {
  char (*names)[IFNAMSIZ];
  uint32_t n, cap;
  bool complete;  // every phy listed its devices: a name not here is not wireless
};

// Reads the class at class_path once (a phy, then its device/net/).
void netdev_wireless_read(struct netdev_wireless *w, const char *class_path);
// Whether the device name may be wireless, so that its own phy80211 link
// must be looked at: named by a phy, or some phy listed nothing (or w is
// nullptr).
bool netdev_wireless_may_be(const struct netdev_wireless *w, const char *name);
void netdev_wireless_free(struct netdev_wireless *w);

// ---- device tables (device.cc, network_devices.cc) ----

// Adds the table of the entry `name` of the directory netfd (normally
// /sys/class/net) to rq's answer, every fact from sysfs, with its
// addresses from idx: the reader of the fallback.
void network_device_add(struct rpc_request *rq, int netfd, const char *name,
                        const struct addr_index *idx);

// The same table with the facts of link (may be nullptr: then from sysfs)
// and the master's name from dump; sysfs paths built once.
// wireless (may be nullptr) spares the devices of the dump that no phy
// names the look at their phy80211 link.
void device_add_with_link(struct rpc_request *rq, int netfd, const char *name,
                          const struct link_dump_link *link, const struct link_dump *dump,
                          const struct addr_index *idx, const struct netdev_wireless *wireless);

// Fills rq's answer with the tables of every entry of the directory at
// path: everything the handler sends, without sending it. Link facts come
// from the kernel's dumps; when a dump fails, from netdev_reply_build_sysfs.
void netdev_reply_build(struct rpc_request *rq, const char *path);
// The same from sysfs attributes and getifaddrs() alone.
void netdev_reply_build_sysfs(struct rpc_request *rq, const char *path);

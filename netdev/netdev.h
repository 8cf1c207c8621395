// getNetworkDevices: one table per entry of /sys/class/net, built from
// sysfs attributes and one interface address list per request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

struct ifaddrs;
struct sockaddr;

// The ten counters of a device's statistics directory, in reply order.
inline constexpr std::array<const char *, 10> netdev_stat_names = {
    "rx_bytes",   "tx_bytes",   "tx_errors", "rx_errors",  "tx_packets",
    "rx_packets", "multicast",  "collisions", "rx_dropped", "tx_dropped",
};

inline constexpr const char netdev_class_path[] = "/sys/class/net";

// ---- sysfs attributes (sysfs.cc) ----

// Reads the attribute whose path the format gives, relative to dirfd
// (AT_FDCWD for an absolute path). The path is cut to 127 characters; at
// most 127 bytes are read with one read(), and trailing white space is
// stripped. Returns a static text, valid until the next call: empty when
// the file cannot be opened or read. Never nullptr.
const char *read_sysfs_attr(int dirfd, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The number an attribute text gives as atoi() reads it (white space, a
// sign, digits); texts outside the int range give 0, as do texts without
// digits.
int32_t sysfs_parse_int(const char *text);

// The unsigned decimal number at the start of a counter text (strtoull,
// base 10); 0 without leading digits.
uint64_t sysfs_parse_counter(const char *text);

// ---- socket addresses (sockaddr.cc) ----

// IPv4 and IPv6 addresses as inet_ntop writes them, link-layer addresses as
// format_mac() of their first six bytes, everything else (and no address)
// as the empty text. Static text, valid until the next call.
const char *format_sockaddr(const struct sockaddr *addr);

// Whether two socket addresses hold the same IPv4 or IPv6 address.
bool sockaddr_same_address(const struct sockaddr *a, const struct sockaddr *b);

// ---- per-request index of the address list (addr_index.cc) ----

// Groups the entries of one getifaddrs() list by interface name, so that a
// device finds its own entries without walking the whole list. Within a
// name, entries stay in list order. Entries without a name or an address
// are left out: they belong to no device.
struct addr_index_slot {
  const char *name;  // nullptr: free slot
  uint32_t start;    // first entry in addr_index::order
  uint32_t count;
};

struct addr_index {
  struct ifaddrs *list;           // the list indexed (may be nullptr)
  bool walk;                      // no table: every lookup walks the list
  struct ifaddrs **order;         // entries grouped by name
  struct addr_index_slot *slots;  // open addressing, mask + 1 slots
  uint32_t mask;
  uint32_t entries;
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

struct addr_cursor addr_index_find(const struct addr_index *idx, const char *name);
// The next entry of the cursor's device, or nullptr at the end.
struct ifaddrs *addr_cursor_next(struct addr_cursor *cur);

// ---- device tables (device.cc, netdev.cc) ----

// Adds the table of the entry `name` of the directory netfd (normally
// /sys/class/net) to reply_buf, with its addresses from idx.
void network_device_add(int netfd, const char *name, const struct addr_index *idx);

// Fills reply_buf with the tables of every entry of the directory at path:
// everything the handler sends, without sending it.
void netdev_reply_build(const char *path);

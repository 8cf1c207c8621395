// getHostHints: one record per MAC address, filled from the neighbour
// table, the dhcp host sections, the leases, /etc/ethers and the local
// interfaces, then named through network.rrdns.
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

#include "core/rpc.h"

struct nl_msg;
struct nlmsgerr;
struct sockaddr_nl;

// One call of getHostHints: its request record, then its host table.
struct host_hints {
  struct rpc_request rq;  // first: the call's record leads here
  struct avl_tree hints;  // the hosts by MAC text
  int32_t pending;        // the neighbour dump is running
  size_t hints_len;       // bytes the table's answer takes at most
  bool hints_full;        // the answer outgrew the bus
};

// One host. The key (the MAC text as format_mac_at writes it) lives in the
// same heap block, right behind the record.
struct host_hint {
  struct avl_node node;
  char *name;             // heap copy, owned by the record, or nullptr
  struct in_addr ipv4;    // all zero: none
  struct in6_addr ipv6;   // all zero: none
  struct host_hints *hh;  // the table, which counts the answer's size
};

// The table: empty, keyed by MAC text in ascending order.
void host_hints_init(struct host_hints *hh);

// The record for six MAC bytes, made when new; nullptr for no bytes, no
// memory, or a table whose answer would no longer fit in one bus message
// (hh->hints_full is then set, and the method fails).
struct host_hint *host_hint_get(struct host_hints *hh, const uint8_t *mac);

// The merge rules. fill: only while the field is empty; overwrite: always;
// replace: overwrite a name, releasing the old one.
void host_hint_fill_ipv4(struct host_hint *hint, const void *addr4);
void host_hint_fill_ipv6(struct host_hint *hint, const void *addr6);
void host_hint_set_ipv4(struct host_hint *hint, const void *addr4);
void host_hint_set_ipv6(struct host_hint *hint, const void *addr6);
void host_hint_fill_name(struct host_hint *hint, const char *name);
void host_hint_replace_name(struct host_hint *hint, const char *name);

// Whether the len bytes of the address at addr are all zero: a record's
// way of holding no address.
bool host_hint_addr_zero(const void *addr, size_t len);

// Source 1: the kernel's neighbour table over route netlink.
void hints_from_neighbours(struct host_hints *hh);
int neighbour_cb(struct nl_msg *msg, void *arg);
int neighbour_finish_cb(struct nl_msg *msg, void *arg);
int neighbour_error_cb(struct sockaddr_nl *nla, struct nlmsgerr *err, void *arg);

// Sources 2 and 3: the "host" sections of the package "dhcp", then the
// leases (read only when the package loads).
void hints_from_dhcp(struct host_hints *hh);
void hints_from_dhcp_hosts(struct host_hints *hh, struct uci_context *ctx, struct uci_package *pkg);
void hints_from_leases(struct host_hints *hh);

// Source 4: /etc/ethers (hints_from_ethers_file reads any path).
void hints_from_ethers(struct host_hints *hh);
void hints_from_ethers_file(struct host_hints *hh, const char *path);
void hints_from_ethers_stream(struct host_hints *hh, FILE *fp);

// Source 5: the router's own interfaces (hints_from_ifaddrs takes a list).
void hints_from_interfaces(struct host_hints *hh);
void hints_from_ifaddrs(struct host_hints *hh, const struct ifaddrs *list);

// The name lookup and the answer.
void host_hints_resolve(struct host_hints *hh);
bool host_hints_lookup_args(struct host_hints *hh, struct blob_buf *args);
void host_hints_apply_names(struct host_hints *hh, struct blob_attr *msg);
void host_hints_write(struct host_hints *hh);
void host_hints_finish(struct host_hints *hh);

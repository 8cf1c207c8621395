// The per-request index of the interface address list: an open-addressing
// table from interface name to the run of that name's entries, which lie
// grouped in one array in list order. Building it costs two passes over
// the list, so a request stays linear in devices + addresses.
#include <ifaddrs.h>
#include <stdlib.h>
#include <string.h>

#include "netdev/netdev.h"

struct addr_index_slot {
  const char *name;  // nullptr: free slot
  uint32_t start;    // first entry in addr_index::order
  uint32_t count;
};

namespace {

// Only entries with a name and an address can belong to a device.
bool addr_index_member(const struct ifaddrs *e) {
  return e->ifa_name && e->ifa_addr;
}

// FNV-1a over the whole name: names may share their first 15 characters.
uint32_t addr_index_hash(const char *name) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
    h = (h ^ *p) * 16777619u;
  return h;
}

// The slot holding name, or the free slot where it belongs.
struct addr_index_slot *addr_index_probe(const struct addr_index *idx, const char *name) {
  uint32_t i = addr_index_hash(name) & idx->mask;
  while (idx->slots[i].name && strcmp(idx->slots[i].name, name) != 0)
    i = (i + 1) & idx->mask;
  return &idx->slots[i];
}

}  // namespace

void addr_index_walk(struct addr_index *idx, struct ifaddrs *list) {
  *idx = {};
  idx->list = list;
  idx->walk = true;
}

void addr_index_build(struct addr_index *idx, struct ifaddrs *list) {
  addr_index_walk(idx, list);
  size_t n = 0;
  for (struct ifaddrs *e = list; e; e = e->ifa_next)
    n += addr_index_member(e);
  idx->walk = false;
  if (n == 0)
    return;
  if (n > (1u << 28)) {
    idx->walk = true;
    return;
  }

  // At most half the slots in use keeps probe runs short.
  uint32_t cap = 16;
  while (cap < 2 * n)
    cap <<= 1;
  size_t bytes = cap * sizeof(struct addr_index_slot) + n * sizeof(struct ifaddrs *);
  void *mem = calloc(1, bytes);
  if (!mem) {
    idx->walk = true;
    return;
  }
  idx->slots = static_cast<struct addr_index_slot *>(mem);
  idx->order = reinterpret_cast<struct ifaddrs **>(idx->slots + cap);
  idx->mask = cap - 1;
  idx->entries = static_cast<uint32_t>(n);

  // Count the entries of each name, give each name its run, then place
  // the entries in list order.
  for (struct ifaddrs *e = list; e; e = e->ifa_next) {
    if (!addr_index_member(e))
      continue;
    struct addr_index_slot *s = addr_index_probe(idx, e->ifa_name);
    s->name = e->ifa_name;
    s->count++;
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i < cap; i++) {
    idx->slots[i].start = start;
    start += idx->slots[i].count;
    idx->slots[i].count = 0;
  }
  for (struct ifaddrs *e = list; e; e = e->ifa_next) {
    if (!addr_index_member(e))
      continue;
    struct addr_index_slot *s = addr_index_probe(idx, e->ifa_name);
    idx->order[s->start + s->count++] = e;
  }
}

void addr_index_free(struct addr_index *idx) {
  free(idx->slots);
  *idx = {};
}

struct addr_cursor addr_index_find(const struct addr_index *idx, const char *name) {
  struct addr_cursor cur = {};
  cur.name = name;
  if (idx->walk) {
    cur.walk = idx->list;
    return cur;
  }
  if (!idx->slots)
    return cur;
  const struct addr_index_slot *s = addr_index_probe(idx, name);
  if (s->name) {
    cur.pos = idx->order + s->start;
    cur.end = cur.pos + s->count;
  }
  return cur;
}

struct ifaddrs *addr_index_next(struct addr_cursor *cur) {
  if (cur->pos != cur->end)
    return *cur->pos++;
  while (struct ifaddrs *e = cur->walk) {
    cur->walk = e->ifa_next;
    if (addr_index_member(e) && strcmp(e->ifa_name, cur->name) == 0)
      return e;
  }
  return nullptr;
}

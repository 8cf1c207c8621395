// The per-request index of the interface address list: a table from
// interface name to the run of that name's entries, which lie grouped in
// one array in list order. Building it takes two passes over the list.
#include <ifaddrs.h>
#include <stdlib.h>
#include <string.h>

#include "netdev/netdev.h"
#include "netdev/pos_table.h"

// One name of the list, as the list holds it.
struct addr_index_slot {
  const char *name;
  uint32_t start;  // first entry in addr_index::order
  uint32_t count;
};

// A name's slot by the address of the text: the entries of one interface
// share one name text (getifaddrs() and the kernel's dumps both keep one
// per interface), so most lookups need no string compare at all.
struct addr_index_hint {
  const char *name;
  uint32_t slot;
};

namespace {

// Only entries with a name and an address can belong to a device.
bool addr_index_member(const struct ifaddrs *e) {
  return e->ifa_name && e->ifa_addr;
}

struct addr_index_hint *addr_index_hint_of(const struct addr_index *idx, const char *name) {
  auto key = reinterpret_cast<uintptr_t>(name);
  // Fibonacci hashing of the address, its low bits (alignment) mixed in
  uint64_t h =
      (static_cast<uint64_t>(key) ^ (static_cast<uint64_t>(key) >> 17)) * 0x9e3779b97f4a7c15ull;
  return &idx->hints[(h >> 32) & (idx->n_hints - 1)];
}

struct pos_slot *addr_index_name_slot(const struct addr_index *idx, const char *name,
                                      uint32_t hash) {
  return pos_table_slot(&idx->names, hash,
                        [&](uint32_t pos) { return strcmp(idx->slots[pos].name, name) == 0; });
}

struct addr_index_slot *addr_index_slot_of(const struct addr_index *idx, const char *name) {
  struct addr_index_hint *hint = addr_index_hint_of(idx, name);
  if (hint->name == name)
    return &idx->slots[hint->slot];
  // Only the list's own texts are hinted: a caller's text (a directory
  // entry's, say) may hold another name at the next lookup.
  const struct pos_slot *s = addr_index_name_slot(idx, name, pos_hash_text(name));
  return s->pos ? &idx->slots[s->pos - 1] : nullptr;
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

  // A slot for each name, at most one per entry, and the entries' order;
  // while it is built, the slot of each entry in list order.
  uint32_t n_hints = 64;
  while (n_hints < n)
    n_hints *= 2;
  size_t bytes = n * (sizeof(struct addr_index_slot) + sizeof(struct ifaddrs *)) +
                 n_hints * sizeof(struct addr_index_hint);
  void *mem = calloc(1, bytes);
  auto *slot_of = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  if (!mem || !slot_of || !pos_table_init(&idx->names, static_cast<uint32_t>(n))) {
    free(mem);
    free(slot_of);
    idx->walk = true;
    return;
  }
  idx->slots = static_cast<struct addr_index_slot *>(mem);
  // the hints first: their pointers keep them aligned for what follows
  idx->hints = reinterpret_cast<struct addr_index_hint *>(idx->slots + n);
  idx->n_hints = n_hints;
  idx->order = reinterpret_cast<struct ifaddrs **>(idx->hints + n_hints);
  idx->entries = static_cast<uint32_t>(n);

  // Count the entries of each name, give each name its run, then place
  // the entries in list order.
  uint32_t names = 0, k = 0;
  for (struct ifaddrs *e = list; e; e = e->ifa_next) {
    if (!addr_index_member(e))
      continue;
    struct addr_index_slot *s = addr_index_slot_of(idx, e->ifa_name);
    if (!s) {
      uint32_t hash = pos_hash_text(e->ifa_name);
      *addr_index_name_slot(idx, e->ifa_name, hash) = {hash, names + 1};
      s = &idx->slots[names++];
      s->name = e->ifa_name;
    }
    s->count++;
    slot_of[k] = static_cast<uint32_t>(s - idx->slots);
    *addr_index_hint_of(idx, e->ifa_name) = {e->ifa_name, slot_of[k++]};
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i < names; i++) {
    idx->slots[i].start = start;
    start += idx->slots[i].count;
    idx->slots[i].count = 0;
  }
  k = 0;
  for (struct ifaddrs *e = list; e; e = e->ifa_next) {
    if (!addr_index_member(e))
      continue;
    struct addr_index_slot *s = &idx->slots[slot_of[k++]];
    idx->order[s->start + s->count++] = e;
  }
  free(slot_of);
}

void addr_index_free(struct addr_index *idx) {
  free(idx->slots);
  pos_table_free(&idx->names);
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
  const struct addr_index_slot *s = addr_index_slot_of(idx, name);
  if (s) {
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

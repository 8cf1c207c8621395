// A per-request table from a key (a device name, an interface index) to a
// position in the caller's own array of records, open-addressed. A
// thousand devices' lookups in a tree cost a dozen compares each, most of
// them cache misses into records spread over a megabyte; here a lookup
// reads one or two slots of a compact array and compares one record.
#pragma once

#include <stdint.h>
#include <stdlib.h>

// pos is the record's position plus one; 0 marks a free slot. The hash is
// kept so that a slot of another key is passed over without a compare.
struct pos_slot {
  uint32_t hash, pos;
};

struct pos_table {
  struct pos_slot *slots;  // nullptr: no table
  uint32_t mask;           // slots - 1, a power of two less one
};

// Room for n keys, at most half the slots in use; false when memory runs
// out (the table then stays empty).
inline bool pos_table_init(struct pos_table *t, uint32_t n) {
  uint32_t size = 16;
  while (size < 2 * static_cast<uint64_t>(n))
    size *= 2;
  t->slots = static_cast<struct pos_slot *>(calloc(size, sizeof(*t->slots)));
  t->mask = t->slots ? size - 1 : 0;
  return t->slots != nullptr;
}

inline void pos_table_free(struct pos_table *t) {
  free(t->slots);
  *t = {};
}

// The slot of the key with this hash for which same(position) holds, or
// the free slot where it would go (its pos 0). The table must exist.
template <class Same>
struct pos_slot *pos_table_slot(const struct pos_table *t, uint32_t hash, Same same) {
  for (uint32_t i = hash;; i++) {
    struct pos_slot *s = &t->slots[i & t->mask];
    if (!s->pos || (s->hash == hash && same(s->pos - 1)))
      return s;
  }
}

// Every bit of h spread over every other (the finish of MurmurHash3), so
// that the low bits, which pick the slot, depend on all of them.
inline uint32_t pos_hash_mix(uint32_t h) {
  h = (h ^ (h >> 16)) * 0x85ebca6bu;
  h = (h ^ (h >> 13)) * 0xc2b2ae35u;
  return h ^ (h >> 16);
}

// FNV-1a of a text, mixed.
inline uint32_t pos_hash_text(const char *text) {
  uint32_t h = 2166136261u;
  for (; *text; text++)
    h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
  return pos_hash_mix(h);
}

inline uint32_t pos_hash_int(int32_t v) {
  return pos_hash_mix(static_cast<uint32_t>(v));
}

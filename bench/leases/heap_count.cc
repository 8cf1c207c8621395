// malloc, calloc, realloc and free of the process, forwarded to the C
// library's and counted. dlsym itself may allocate before the real
// functions are known: that comes from a small static arena.
#include "heap_count.h"

#include <dlfcn.h>
#include <malloc.h>
#include <string.h>

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);

// Null until resolve() has run; a null pointer is what sends a wrapper to the arena.
malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;

alignas(16) char arena[64 * 1024];
size_t arena_used;
// Set while dlsym runs, so an allocation it makes comes back here, finds no real function yet and
// takes arena memory instead of recursing.
bool resolving;

// live_bytes includes the excluded block; peak_bytes is already net of it.
size_t live_bytes, peak_bytes;
const void *excluded;
size_t excluded_bytes;

bool in_arena(const void *p) {
  return p >= static_cast<const void *>(arena) &&
         p < static_cast<const void *>(arena + sizeof(arena));
}

void *arena_alloc(size_t n) {
  // Rounding up keeps the next block 16-aligned: 20 bytes take 32.
  n = (n + 15) & ~size_t(15);
  if (arena_used + n > sizeof(arena))
    return nullptr;
  void *p = arena + arena_used;
  arena_used += n;
  return p;
}

void resolve() {
  if (real_malloc || resolving)
    return;
  resolving = true;
  real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
  real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
  real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
  real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
  resolving = false;
}

void counted(void *p) {
  if (!p)
    return;
  // The usable size, not the requested one, since free() gets only a pointer and must subtract the
  // same amount.
  live_bytes += malloc_usable_size(p);
  size_t net = live_bytes - excluded_bytes;
  if (net > peak_bytes)
    peak_bytes = net;
}

void uncounted(void *p) {
  if (p)
    live_bytes -= malloc_usable_size(p);
}

}  // namespace

extern "C" {

void *malloc(size_t n) {
  resolve();
  if (!real_malloc)
    return arena_alloc(n);
  void *p = real_malloc(n);
  counted(p);
  return p;
}

void *calloc(size_t n, size_t size) {
  resolve();
  if (!real_calloc) {
    void *p = arena_alloc(n * size);
    if (p)
      memset(p, 0, n * size);
    return p;
  }
  void *p = real_calloc(n, size);
  counted(p);
  return p;
}

void *realloc(void *old, size_t n) {
  resolve();
  if (in_arena(old)) {
    void *p = malloc(n);
    // The arena records no block sizes, so the copy is bounded by the new size and the arena's
    // end.
    size_t room = static_cast<size_t>(arena + sizeof(arena) - static_cast<char *>(old));
    if (p)
      memcpy(p, old, n < room ? n : room);
    return p;
  }
  if (!real_realloc)
    return arena_alloc(n);
  // Taken before the call, since old may no longer be valid after it.
  bool was_excluded = old && old == excluded;
  size_t before = old ? malloc_usable_size(old) : 0;
  void *p = real_realloc(old, n);
  if (!p)
    return nullptr;
  live_bytes -= before;
  // Must precede counted(): if the excluded block grows from 1000 to 4000 usable bytes, both
  // totals rise by 3000 and the peak stays put.
  if (was_excluded) {
    excluded = p;
    excluded_bytes = malloc_usable_size(p);
  }
  counted(p);
  return p;
}

void free(void *p) {
  if (!p || in_arena(p))
    return;
  resolve();
  // A later allocation may get this address and must not inherit the exclusion.
  if (p == excluded) {
    excluded = nullptr;
    excluded_bytes = 0;
  }
  uncounted(p);
  real_free(p);
}

}  // extern "C"

namespace heap_count {

size_t live() {
  return live_bytes - excluded_bytes;
}
size_t peak() {
  return peak_bytes;
}
void reset_peak() {
  peak_bytes = live_bytes - excluded_bytes;
}
void exclude(const void *block) {
  excluded = block;
  // One block at a time: a new one replaces the last, null ends the exclusion, and the recorded
  // peak stays.
  excluded_bytes = block ? malloc_usable_size(const_cast<void *>(block)) : 0;
}

}  // namespace heap_count

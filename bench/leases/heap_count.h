// Live and peak heap bytes of the whole process, counted by wrapping
// malloc and friends.
#pragma once

#include <stddef.h>

namespace heap_count {

size_t live();
size_t peak();
// Starts a new peak at the current live size.
void reset_peak();
// Bytes of one block that should not count (the reply buffer): its size is
// followed through realloc and subtracted from live and peak.
void exclude(const void *block);

}  // namespace heap_count

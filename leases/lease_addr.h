// Address texts both ways, as inet_pton reads them and inet_ntop writes
// them, without the C library's per-character strchr and per-group
// sprintf: a lease file of 100,000 lines parses and prints every address.
#pragma once

#include <netinet/in.h>
#include <stddef.h>

#include "leases/lease.h"

// Reads the len characters at text as an address of family af (AF_INET or
// AF_INET6) into *a, or returns false (and leaves *a alone) where
// inet_pton would return 0 for them as a string.
bool lease_addr_parse(int af, const char *text, size_t len, union lease_addr *a);
// The address in family af as inet_ntop writes it.
const char *lease_addr_text(int af, const union lease_addr *a, char text[INET6_ADDRSTRLEN]);

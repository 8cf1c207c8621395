// Hardware addresses read from text, for every file that names one (lease
// files, /etc/ethers, the DHCP host "mac" option), the same whatever the
// C library: musl's ether_aton takes texts that glibc's refuses, and
// refuses some it takes.
#pragma once

#include <stdint.h>

// The six bytes that text (ended by a NUL) spells into out, as glibc's
// ether_aton reads them: six groups of one or two hex digits of either
// case joined by colons. After a last group of two digits anything may
// follow; after one of a single digit only the end or white space. False,
// with out untouched, for anything else.
bool mac_parse(const char *text, uint8_t out[6]);
// mac_parse for a reader of lines that goes on after the address: the end
// of what was read (after the last group), or nullptr (out untouched).
const char *mac_read(const char *text, uint8_t out[6]);

// IP addresses as text, both ways, the same whatever the C library: read
// as glibc's inet_pton reads them, written as its inet_ntop writes them.
// musl writes IPv4-compatible addresses otherwise ("::c0a8:101" for
// "::192.168.1.1"), and an answer must not change with the router's libc.
#pragma once

#include <netinet/in.h>
#include <stddef.h>

// The address of family af (AF_INET or AF_INET6) that text spells, into
// addr (4 or 16 bytes); false, with addr untouched, for anything else:
// IPv4 as four decimal parts of 0 to 255 without leading zeros; IPv6 as
// groups of one to four hex digits of either case, one "::" for one or
// more zero groups, the last 32 bits optionally as a dotted quad.
bool addr_text_parse(int af, const char *text, void *addr);
// The same, and whether text is already what addr_text_format writes for
// the address (so that an answer may copy it); *canonical is set when the
// text is an address.
bool addr_text_parse_canonical(int af, const char *text, void *addr, bool *canonical);
// addr_text_read (below) of each family: an IPv4 text is always as
// written; canonical is set (not nullptr) for an IPv6 one.
const char *addr_text_read_v4(const char *text, void *addr);
const char *addr_text_read_v6(const char *text, void *addr, bool *canonical);
// addr_text_parse_canonical for an address text that ends where the next character cannot
// belong to it (IPv4: after its fourth part; IPv6: at anything but a hex
// digit, a colon or a dot, or after a dotted tail), for a reader of lines
// that looks at that character itself: returns the text's end, or
// nullptr, with addr untouched, when the text up to there is no address.
// canonical may be nullptr. Inline: a reader of lines calls it for every
// address.
inline const char *addr_text_read(int af, const char *text, void *addr, bool *canonical) {
  bool as_written = true;
  const char *end = af == AF_INET    ? addr_text_read_v4(text, addr)
                    : af == AF_INET6 ? addr_text_read_v6(text, addr, &as_written)
                                     : nullptr;
  if (end && canonical)
    *canonical = as_written;
  return end;
}

// The address at addr of family af as text into text, ended by a NUL;
// returns its length. IPv6 in lower case without leading zeros, the
// longest run of two or more zero groups (the first of equal runs) as
// "::", and IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d)
// addresses with a dotted tail.
size_t addr_text_format(int af, const void *addr, char text[INET6_ADDRSTRLEN]);

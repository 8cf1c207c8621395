// The lease reader: every dnsmasq and odhcpd lease file as one stream of
// lease records, read with lease_open, lease_next until nullptr, lease_close.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

struct lease_file {
  FILE *fp;
  uint8_t odhcpd;  // hosts-file format of odhcpd, else dnsmasq's
};

struct lease_stream {
  int64_t now;  // 64 bits: lease ends lie past 2038 soon
  uint32_t count;
  uint32_t current;
  struct lease_file *files;
};

union lease_addr {
  struct in_addr in;
  struct in6_addr in6;
  uint8_t bytes[16];
};

// Lines are cut as fgets(line, lease_line_size, fp) cuts them, and
// parsed where they were read to. Each field has lease_field_slack more
// bytes readable past its start, so that the parser may read a field in
// whole vectors there.
constexpr size_t lease_line_size = 512, lease_field_slack = 32;

struct lease_entry {
  int32_t af;
  uint32_t n_addr;
  int32_t expires;  // seconds left; 0 ended; -1 no end
  uint8_t mac[6];   // all zero: no hardware address
  // texts of the line, ended by a NUL; they last until the next record
  char *hostname;  // or nullptr
  char *duid;      // or nullptr
  // their lengths as the parse found them; 0 in a record made elsewhere,
  // whose texts are then measured
  uint16_t hostname_len, duid_len;
  // The addresses. Those whose bit is set in addr_later are known by
  // their text only, read when asked for: lease_addr_of gives every one.
  union lease_addr addr[10];
  uint16_t addr_later;
  // Where the text of address i is exactly what inet_ntop writes for it,
  // that text (not ended by a NUL; in the line, until the next record is
  // read) and its length; else nullptr. A reply takes such a text as it
  // stands instead of writing it again.
  const char *addr_text[10];
  uint8_t addr_len[10];
};

// Address i of e (below its n_addr, or slot 0), read from its text where
// the parser left that for later.
union lease_addr lease_addr_of(const struct lease_entry *e, uint32_t i);

extern struct lease_stream lease_stream;

void lease_open();
void lease_close();
bool lease_file_add(const char *path, bool odhcpd);
struct lease_entry *lease_next();
// lease_next for the leases of one family (AF_INET or AF_INET6) only:
// the others are dropped unread as soon as their family shows, so that
// a reader that wants one family does not parse the rest of each line.
struct lease_entry *lease_next_family(int af);
const uint8_t *parse_duid(const char *text);
// Drops what the parser holds of the file it reads; lease_close calls it.
void lease_reader_forget();

// The lease reader: every dnsmasq and odhcpd lease file as one stream of
// lease records, read with lease_open, lease_next until nullptr, lease_close.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

union lease_addr {
  struct in_addr in;
  struct in6_addr in6;
  uint8_t bytes[16];
};

// Lines are cut as fgets(line, lease_line_size, fp) cuts them: a line
// longer than 511 characters arrives in pieces, each parsed on its own.
constexpr size_t lease_line_size = 512;
// The stream reads its files a block at a time and parses each line where
// it lies in the block.
constexpr size_t lease_block_size = 16384;
constexpr uint32_t lease_max_addrs = 10;

// One lease as the reader hands it out, read-only; it lasts until the
// next lease_next or lease_close of its stream.
struct lease_entry {
  int32_t af;                       // AF_INET or AF_INET6
  int32_t expires;                  // seconds left; 0 ended; -1 no end
  uint8_t mac[6];                   // all zero: no hardware address
  bool odhcpd;                      // read from an odhcpd file, else from dnsmasq's
  const char *hostname;             // or nullptr
  const char *duid;                 // or nullptr
  uint32_t hostname_len, duid_len;  // their lengths, 0 for nullptr
  uint32_t n_addr;
  union lease_addr addr[lease_max_addrs];  // slot 0 all zero without addresses
  // Each address's text in the line, where it is already what the answer
  // writes for it (addr_text_format's), so that the answer copies it; else
  // nullptr. Slot 0 is nullptr without addresses.
  const char *addr_text[lease_max_addrs];
  uint8_t addr_text_len[lease_max_addrs];
};

struct lease_file {
  FILE *fp;
  bool odhcpd;  // hosts-file format of odhcpd, else dnsmasq's
  size_t left;  // what the file may still give before it is too long
};

// What the stream has read of its current file and not yet handed out:
// block[at, len), block[len] room for the NUL of a last line; read_all
// once the file has no more to give: its end, or a read error (read_failed).
struct lease_block {
  uint32_t at, len;
  bool read_all, read_failed;
  char block[lease_block_size + 1];
};

// The files being read: every dnsmasq file first, then every odhcpd file,
// each group in configuration order. The caller owns the stream, and with
// it the line being parsed and the record it gives.
struct lease_stream {
  int64_t now;  // 64 bits: lease ends lie past 2038 soon
  uint32_t count;
  uint32_t current;  // the file being read
  struct lease_file *files;
  bool *failed;  // the call's file outcome (core/file.h)
  struct lease_block in;
  char line[lease_line_size];  // a piece of a long line, cut out of the block
  struct lease_entry entry;
};

// An empty stream whose failed files set *failed, its time now.
void lease_stream_init(struct lease_stream *s, bool *failed);
// The files that /etc/config/dhcp names (or the two default paths), and
// the time now, into a fresh stream.
void lease_open(struct lease_stream *s, bool *failed);
// Closes every file of the stream.
void lease_close(struct lease_stream *s);
// Adds the lease file at path, of odhcpd's format or dnsmasq's, to the end
// of the stream; false when it is no regular file, is past its limit or
// cannot be read (see core/file.h), or there is no memory.
bool lease_file_add(struct lease_stream *s, const char *path, bool odhcpd);
// A stream opened elsewhere (a test's), closed by lease_close from now on.
bool lease_file_add_stream(struct lease_stream *s, FILE *fp, bool odhcpd);

// Reads the stream again from the start of its file at index file (of
// s->files) on, each of those files from its start.
void lease_rewind(struct lease_stream *s, uint32_t file);

// The next lease of the stream, of either family; nullptr at its end.
const struct lease_entry *lease_next(struct lease_stream *s);
// lease_next for the leases of one family (AF_INET or AF_INET6) only:
// a line of the other family is dropped as soon as its family shows.
const struct lease_entry *lease_next_family(struct lease_stream *s, int af);

// One line of a lease file, ended by a NUL, into *e, which holds the
// record of the line before (or all zero) and is cleared first: the
// line's fields are cut in place, and the texts of *e point into it. af
// as for lease_next_family (0 for both); now, the time lease ends count
// from.
bool lease_parse_line(char *line, bool odhcpd, int af, int64_t now, struct lease_entry *e);
// The same for a line whose end is known: the NUL at end (a NUL before it
// ends the line there, as for lease_parse_line).
bool lease_parse_text(char *line, char *end, bool odhcpd, int af, int64_t now,
                      struct lease_entry *e);

// The hardware address inside a DUID written as plain hex digits: DUID-LLT
// (type 1) and DUID-LL (type 3) over Ethernet, or a bare MAC; nullptr for
// any other text or none, into mac; false (mac untouched) without one.
bool parse_duid(const char *text, uint8_t mac[6]);

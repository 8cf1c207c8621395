// The line parser of the lease stream: dnsmasq lease lines and odhcpd
// hosts-file lines into the one static lease record.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "leases/lease.h"
#include "leases/lease_addr.h"
#include "plugin/text.h"

namespace {

struct lease_entry lease_record;
constexpr uint32_t lease_max_addrs = sizeof(lease_record.addr) / sizeof(lease_record.addr[0]);

// Field separators: blank, tab and newline; in the address part of an
// odhcpd line also the slash. The end of the text is marked too, so that
// a field is scanned with one table lookup a character.
enum : uint8_t { lease_sep_field = 1, lease_sep_addr = 2, lease_sep_end = 4 };
constexpr auto lease_sep_table = [] {
  std::array<uint8_t, 256> t = {};
  t[' '] = t['\t'] = t['\n'] = lease_sep_field | lease_sep_addr;
  t['/'] = lease_sep_addr;
  t['\0'] = lease_sep_end;
  return t;
}();

uint8_t lease_sep_class(const char *s) {
  return lease_sep_table[static_cast<unsigned char>(*s)];
}

// Where the field at s ends: the first separator of the class sep, or
// the NUL. A word at a time where the line has eight bytes left: every
// separator but the slash, and the NUL, lies below 0x21, so a word none
// of whose bytes does (nor is a slash, where that counts) holds no end;
// the first byte that might be one is checked by the table.
char *lease_field_end(char *s, uint8_t sep) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const char *last_word = lease_record.line + sizeof(lease_record.line) - sizeof(uint64_t);
  while (s <= last_word) {
    uint64_t v;
    memcpy(&v, s, sizeof(v));
    // the lowest byte flagged is exact: no borrow reaches it from below
    uint64_t flags = (v - ones * 0x21) & ~v & high;
    if (sep & lease_sep_addr) {
      uint64_t x = v ^ (ones * '/');
      flags |= (x - ones) & ~x & high;
    }
    if (flags) {
      s += __builtin_ctzll(flags) / 8;
      break;
    }
    s += sizeof(v);
  }
#endif
  while (!(lease_sep_class(s) & (sep | lease_sep_end)))
    s++;
  return s;
}

// strtok_r with the separators as a table lookup: skips leading
// separators, cuts the field with a NUL, and leaves *save after it. The
// field's length goes to *len when asked for.
char *lease_token(char **save, uint8_t sep, size_t *len = nullptr) {
  char *s = *save;
  while (lease_sep_class(s) & sep)
    s++;
  if (!*s) {
    *save = s;
    return nullptr;
  }
  char *end = lease_field_end(s + 1, sep);
  if (len)
    *len = static_cast<size_t>(end - s);
  if (*end)
    *end++ = '\0';
  *save = end;
  return s;
}

// Whether a field is exactly the one character c ("*" or "-").
bool lease_field_is(const char *s, char c) {
  return s[0] == c && s[1] == '\0';
}

// strtoll(s, nullptr, 10): leading white space, a sign, then digits as
// far as they go, saturating at the limits of long long. Fields hold no
// blank, tab or newline, but may hold the other white-space characters.
long long lease_decimal(const char *s) {
  while (text_is_space(*s))
    s++;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+')
    s++;
  // the limit is 9223372036854775807, or ...808 below zero
  constexpr unsigned long long cut = LLONG_MAX / 10;
  const unsigned last = neg ? 8 : 7;
  unsigned long long v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    unsigned d = static_cast<unsigned>(*s - '0');
    if (v > cut || (v == cut && d > last))
      return neg ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return neg ? static_cast<long long>(0ull - v) : static_cast<long long>(v);
}

// Seconds left of a lease ending at the absolute time v. Only a lease that
// has not ended yet counts down; otherwise 0, or -1 for "no end", whose
// marker differs by format. Far-off ends saturate instead of wrapping.
int32_t lease_expiry(long long v, bool odhcpd) {
  long long now = lease_stream.now;
  if (v > now)
    return v - now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v - now);
  if (odhcpd)
    return v < 0 ? -1 : 0;
  return v <= 0 ? -1 : 0;
}

// Address slots the parser may have written since they were last
// cleared; clearing only those keeps the reset per line cheap.
uint32_t lease_dirty_slots = lease_max_addrs;

// Everything a line fills in. Done before every line, not only once per
// call: a rejected line must leave nothing behind for the next one.
void lease_record_reset(struct lease_entry *e) {
  e->af = 0;
  e->n_addr = 0;
  e->expires = 0;
  memset(e->mac, 0, sizeof(e->mac));
  e->hostname = nullptr;
  e->duid = nullptr;
  // slot 0 always: it is reported even for a lease without addresses
  memset(e->addr, 0, (lease_dirty_slots ? lease_dirty_slots : 1) * sizeof(e->addr[0]));
  lease_dirty_slots = 0;
}

// "<end> <mac or IAID> <address> <host name or *> <client id or *> ..."
// A lease of another family than want (unless 0) is dropped as soon as
// its address shows the family.
bool lease_parse_dnsmasq(struct lease_entry *e, int want) {
  char *save = e->line;
  char *end = lease_token(&save, lease_sep_field);
  char *hw = end ? lease_token(&save, lease_sep_field) : nullptr;
  size_t ip_len = 0;
  char *ip = hw ? lease_token(&save, lease_sep_field, &ip_len) : nullptr;
  if (!ip)
    return false;

  // IPv6 first, then IPv4. No text reads as both (IPv6 needs a colon,
  // IPv4 takes only digits and dots), so a reader of one family tries
  // that one alone.
  lease_dirty_slots = 1;
  if (want != AF_INET && lease_addr_parse(AF_INET6, ip, ip_len, &e->addr[0]))
    e->af = AF_INET6;
  else if (want != AF_INET6 && lease_addr_parse(AF_INET, ip, ip_len, &e->addr[0]))
    e->af = AF_INET;
  else
    return false;

  uint8_t hw_addr[6];
  bool have_hw = lease_hw_parse(hw, hw_addr);
  if (e->af == AF_INET && !have_hw)  // an IPv4 lease needs a hardware address
    return false;
  e->n_addr = 1;

  e->hostname = lease_token(&save, lease_sep_field);
  e->duid = e->hostname ? lease_token(&save, lease_sep_field) : nullptr;
  if (!e->duid)
    return false;
  e->expires = lease_expiry(lease_decimal(end), false);

  if (lease_field_is(e->hostname, '*'))
    e->hostname = nullptr;
  if (lease_field_is(e->duid, '*')) {
    e->duid = nullptr;
    if (have_hw)
      memcpy(e->mac, hw_addr, sizeof(e->mac));
  } else if (have_hw) {
    memcpy(e->mac, hw_addr, sizeof(e->mac));
  } else if (const uint8_t *mac = lease_parse_duid(e->duid)) {
    memcpy(e->mac, mac, sizeof(e->mac));
  }
  return true;
}

// "# <interface> <DUID> <IAID or ipv4> <host name or -> <end> <id> <prefix
// length> <address>/<length> ..."; want as for dnsmasq lines, by the
// family word.
bool lease_parse_odhcpd(struct lease_entry *e, int want) {
  char *save = e->line;
  char *f = lease_token(&save, lease_sep_field);
  f = f ? lease_token(&save, lease_sep_field) : nullptr;
  char *duid = f ? lease_token(&save, lease_sep_field) : nullptr;
  char *family = duid ? lease_token(&save, lease_sep_field) : nullptr;
  if (!family)
    return false;
  bool ipv4 = family[0] == 'i' && family[1] == 'p' && family[2] == 'v' && family[3] == '4' && !family[4];
  if (want && (ipv4 ? AF_INET : AF_INET6) != want)
    return false;
  char *hostname = lease_token(&save, lease_sep_field);
  char *end = hostname ? lease_token(&save, lease_sep_field) : nullptr;
  if (!end)
    return false;

  e->af = ipv4 ? AF_INET : AF_INET6;
  e->duid = duid;
  e->hostname = hostname;
  e->expires = lease_expiry(lease_decimal(end), true);

  // the id and the prefix length, unchecked; then the addresses
  if (lease_token(&save, lease_sep_field) && lease_token(&save, lease_sep_field)) {
    while (e->n_addr < lease_max_addrs) {
      size_t len;
      char *piece = lease_token(&save, lease_sep_addr, &len);
      if (!piece)
        break;
      // a prefix length does not parse and is passed over
      if (lease_addr_parse(e->af, piece, len, &e->addr[e->n_addr]))
        e->n_addr++;
    }
    lease_dirty_slots = e->n_addr;
  }

  if (const uint8_t *mac = lease_parse_duid(e->duid))
    memcpy(e->mac, mac, sizeof(e->mac));
  if (lease_field_is(e->hostname, '-'))
    e->hostname = nullptr;
  if (lease_field_is(e->duid, '-'))
    e->duid = nullptr;
  return true;
}

// One read buffer for the file being read, larger than stdio's own, so
// that a file of 100,000 lines takes fewer reads. Files are read one
// after the other and never again once done, so they can share it: each
// takes it before its first read, when the one before it is finished.
// The holder is known by index and stream; should a new stream look like
// the old holder, it only keeps stdio's own buffer.
char lease_read_buffer[32 * 1024];
struct {
  uint32_t index;
  FILE *fp;
} lease_buffered = {UINT32_MAX, nullptr};

void lease_buffer_take(uint32_t index, FILE *fp) {
  if (lease_buffered.index == index && lease_buffered.fp == fp)
    return;
  lease_buffered = {index, fp};
  setvbuf(fp, lease_read_buffer, _IOFBF, sizeof(lease_read_buffer));
}

}  // namespace

struct lease_entry *lease_next_family(int af) {
  struct lease_entry *e = &lease_record;
  // the record is cleared before each line below, which covers the start
  // of the call as well
  while (lease_stream.current < lease_stream.count) {
    const struct lease_file *f = &lease_stream.files[lease_stream.current];
    lease_buffer_take(lease_stream.current, f->fp);
    // a line longer than the buffer arrives in pieces, each parsed alone;
    // the stream is ours alone, so it is read without stdio's lock
    if (!fgets_unlocked(e->line, sizeof(e->line), f->fp)) {
      lease_stream.current++;  // the file stays open until lease_close
      continue;
    }
    lease_record_reset(e);
    if (f->odhcpd ? lease_parse_odhcpd(e, af) : lease_parse_dnsmasq(e, af))
      return e;
  }
  return nullptr;
}

struct lease_entry *lease_next() {
  return lease_next_family(0);
}

// The hardware address inside a DUID written as plain hex digits:
// DUID-LLT (type 1) and DUID-LL (type 3) over Ethernet, or a bare MAC.
const uint8_t *lease_parse_duid(const char *text) {
  static uint8_t mac[6];
  if (!text)
    return nullptr;

  size_t len = 0;
  for (; text[len]; len++) {
    if (lease_hex_value(text[len]) == 0xff || len > 28)
      return nullptr;
  }

  const char *hex;
  if (len == 28 && !memcmp(text, "00010001", 8))
    hex = text + 16;  // after the type, hardware type and 4-byte time
  else if (len == 20 && !memcmp(text, "00030001", 8))
    hex = text + 8;
  else if (len == 12)
    hex = text;
  else
    return nullptr;

  for (size_t i = 0; i < sizeof(mac); i++)
    mac[i] = static_cast<uint8_t>(lease_hex_value(hex[2 * i]) << 4 | lease_hex_value(hex[2 * i + 1]));
  return mac;
}

// The lines of both lease file formats, each into one lease record.
#include <limits.h>
#include <string.h>

#include <bit>
#include <string_view>

#include "core/addr_text.h"
#include "core/hex.h"
#include "core/mac_parse.h"
#include "core/text.h"
#include "leases/lease.h"

namespace {

// Blanks, tabs and newlines separate the fields of a line, its NUL ends
// it; every other byte belongs to a field. One lookup tells which.
enum : uint8_t { lease_in, lease_sep, lease_nul };
constexpr auto lease_classes = [] {
  struct {
    uint8_t v[256];
  } t = {};
  t.v[static_cast<unsigned char>(' ')] = t.v[static_cast<unsigned char>('\t')] =
      t.v[static_cast<unsigned char>('\n')] = lease_sep;
  t.v[0] = lease_nul;
  return t;
}();

inline uint8_t lease_class(char c) {
  return lease_classes.v[static_cast<unsigned char>(c)];
}

inline bool lease_is_sep(char c) {
  return lease_class(c) == lease_sep;
}

// Whether c belongs to a field: anything but a separator or the NUL.
inline bool lease_in_field(char c) {
  return lease_class(c) == lease_in;
}

// A line being cut into fields: what is left of it, and its NUL.
struct lease_line {
  char *at;
  const char *end;
};

// The start of the next field at or after p (the line's NUL at its end).
inline char *lease_field_start(char *p) {
  while (lease_is_sep(*p))
    p++;
  return p;
}

// The eight bytes at p as one number, the first lowest, whatever the
// CPU's byte order (a single load where it is little-endian).
inline uint64_t lease_word(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 24 |
         uint64_t{b[4]} << 32 | uint64_t{b[5]} << 40 | uint64_t{b[6]} << 48 | uint64_t{b[7]} << 56;
}

// lease_word of a text of eight characters, at compile time.
constexpr uint64_t lease_word_of(const char (&t)[9]) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; i--)
    w = w << 8 | static_cast<unsigned char>(t[i]);
  return w;
}

// The end of the field at p, its separator or the line's NUL at end.
// Eight bytes at a time while eight are left: the subtraction borrows
// into the top bit of each byte below 0x21, which ~w keeps for bytes
// below 0x80 only; the lowest such bit is the first such byte (a borrow
// runs only towards later bytes). A byte below 0x21 that separates
// nothing (a control character) is part of the field.
inline char *lease_field_end(char *p, const char *end) {
  constexpr uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
  while (end - p >= 8) {
    uint64_t w = lease_word(p);
    uint64_t low = (w - 0x21 * ones) & ~w & tops;
    if (!low) {
      p += 8;
      continue;
    }
    p += std::countr_zero(low) / 8;
    if (!lease_in_field(*p))
      return p;
    p++;
  }
  while (lease_in_field(*p))
    p++;
  return p;
}

// The field that the reader of its start stopped in at p (a separator or
// the line's NUL where the field was all it read) ends, with the line left
// after it.
inline void lease_field_skip(struct lease_line *l, char *p) {
  l->at = lease_in_field(*p) ? lease_field_end(p, l->end) : p;
}

// The next field, as strtok would cut it at blanks, tabs and newlines:
// ended by a NUL written over the separator after it, the line left after
// that. Empty at the end of the line.
inline std::string_view lease_field(struct lease_line *l) {
  char *field = lease_field_start(l->at);
  char *end = lease_field_end(field, l->end);
  l->at = *end ? end + 1 : end;
  *end = '\0';
  return {field, static_cast<size_t>(end - field)};
}

// The start of the next field, which is read in place, with the line
// left after it; nullptr at the end of the line.
inline char *lease_field_in_place(struct lease_line *l) {
  char *field = lease_field_start(l->at);
  l->at = lease_field_end(field, l->end);
  return *field ? field : nullptr;
}

// Eight decimal digits at p (eight bytes readable there) as their value,
// or -1 where any of the eight is no digit: the digits' values in one
// word, first lowest, then joined in pairs, fours and all eight. Less
// the '0's, a byte below '0' has its top bit set, one above '9' gets it
// from adding 0x76; no byte then carries into the next.
inline long long lease_eight_digits(const char *p) {
  constexpr uint64_t ones = 0x0101010101010101u;
  uint64_t w = lease_word(p) - '0' * ones;
  if ((w | (w + 0x76 * ones)) & 0x80 * ones)
    return -1;
  w = (w * 10 + (w >> 8)) & 0x00ff00ff00ff00ffu;    // each pair in a 16-bit lane
  w = (w * 100 + (w >> 16)) & 0x0000ffff0000ffffu;  // each four in a 32-bit lane
  return static_cast<long long>((w * 10000 + (w >> 32)) & 0xffffffffu);
}

// strtoll(s, stop, 10) of the field at s, read in place in a line that
// ends at end: white space that separates no fields, a sign, then digits
// as far as they go, saturating at the limits of long long. *stop: where
// the digits (or what was read) end, within the field or at its end.
long long lease_decimal(char *s, const char *end, char **stop) {
  while (text_is_space(*s) && !lease_is_sep(*s))
    s++;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+')
    s++;
  // the largest magnitude: 9223372036854775807, or ...808 below zero
  const unsigned long long most = neg ? LLONG_MAX + 1ull : LLONG_MAX;
  // 18 digits cannot pass either limit; from the 19th on each is checked.
  // A lease end has ten: eight in one step, the rest one by one.
  unsigned long long v = 0;
  int digits = 0;
  long long eight = end - s >= 8 ? lease_eight_digits(s) : -1;
  if (eight >= 0) {
    v = static_cast<unsigned long long>(eight);
    s += 8;
    digits = 8;
  }
  for (unsigned d; digits < 18 && (d = static_cast<unsigned char>(*s) - 0u - '0') < 10;
       s++, digits++)
    v = v * 10 + d;
  for (; digits == 18 && *s >= '0' && *s <= '9'; s++) {
    unsigned d = static_cast<unsigned>(*s - '0');
    if (v > most / 10 || (v == most / 10 && d > most % 10)) {
      *stop = s;
      return neg ? LLONG_MIN : LLONG_MAX;
    }
    v = v * 10 + d;
  }
  *stop = s;
  return neg ? static_cast<long long>(0ull - v) : static_cast<long long>(v);
}

// Seconds left of a lease ending at the absolute time end: only a lease
// that has not ended yet counts down, saturating far off. Otherwise 0, or
// -1 for the marker of "no end": 0 (or less) in dnsmasq files, a negative
// time in odhcpd's.
int32_t lease_expiry(long long end, bool odhcpd, int64_t now) {
  if (end > now)
    return end - now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end - now);
  if (odhcpd)
    return end < 0 ? -1 : 0;
  return end <= 0 ? -1 : 0;
}

// A text that is one placeholder character ("*" or "-") names nothing.
void lease_text_or_none(std::string_view field, char none, const char **text, uint32_t *len) {
  bool nothing = field.size() == 1 && field[0] == none;
  *text = nothing ? nullptr : field.data();
  *len = nothing ? 0 : static_cast<uint32_t>(field.size());
}

// An address of family af read in place at text, which must end where a
// field or (with slash) a piece between slashes ends: into slot i of e,
// its text kept when the answer would write it so (the caller ends it
// with a NUL). The end of what was read, or nullptr for no address.
inline char *lease_addr_read(struct lease_entry *e, int af, uint32_t i, char *text,
                             bool slash = false) {
  bool canonical = false;
  char *end = const_cast<char *>(addr_text_read(af, text, &e->addr[i], &canonical));
  if (!end)
    return nullptr;
  if (lease_in_field(*end) && !(slash && *end == '/')) {
    e->addr[i] = {};  // an address followed by more is none
    return nullptr;
  }
  e->addr_text[i] = canonical ? text : nullptr;
  e->addr_text_len[i] = static_cast<uint8_t>(canonical ? end - text : 0);
  return end;
}

// The end of the piece at p (which ends at a separator or slash) where it
// is one of the prefix lengths between the addresses: a few decimal
// digits alone, which no address text is (an IPv4 one has dots, an IPv6
// one colons). nullptr for any other piece.
inline char *lease_prefix_len_end(char *p) {
  int i = 0;
  while (i < 4 && p[i] >= '0' && p[i] <= '9')
    i++;
  return i && (!lease_in_field(p[i]) || p[i] == '/') ? p + i : nullptr;
}

// mac_read of the field at p in a line that ends at end. Its usual
// spelling, six pairs of digits between colons, is read without a branch
// per group where all of it is there to read; any other through mac_read.
inline char *lease_mac_read(char *p, const char *end, uint8_t mac[6]) {
  if (end - p >= 17 && p[2] == ':' && p[5] == ':' && p[8] == ':' && p[11] == ':' && p[14] == ':') {
    unsigned bad = 0;
    uint8_t out[6];
    for (int i = 0; i < 6; i++) {
      unsigned byte = hex_pair(p + 3 * i);
      bad |= byte;
      out[i] = static_cast<uint8_t>(byte);
    }
    if (bad <= 0xff) {
      memcpy(mac, out, sizeof(out));
      return p + 17;
    }
  }
  return const_cast<char *>(mac_read(p, mac));
}

// A DUID's type and hardware type as one word: DUID-LLT over Ethernet
// (then a 4-byte time before the MAC), DUID-LL over Ethernet.
constexpr uint64_t lease_duid_llt = lease_word_of("00010001"),
                   lease_duid_ll = lease_word_of("00030001");

// The MAC in the last twelve of the len digits at p (after the type, and
// a DUID-LLT's time, which must be digits too) into mac; false (mac
// untouched) where any of them is no digit.
inline bool lease_duid_digits(const char *p, size_t len, uint8_t mac[6]) {
  // one that is none leaves bad above 0xff
  unsigned bad = 0;
  if (len == 28)
    bad = hex_pair(p + 8) | hex_pair(p + 10) | hex_pair(p + 12) | hex_pair(p + 14);
  p += len - 12;
  uint8_t out[6];
  for (size_t i = 0; i < 6; i++) {
    unsigned byte = hex_pair(p + 2 * i);
    bad |= byte;
    out[i] = static_cast<uint8_t>(byte);
  }
  if (bad > 0xff)
    return false;
  memcpy(mac, out, sizeof(out));
  return true;
}

// parse_duid of a text of known length.
bool lease_duid_mac(std::string_view text, uint8_t mac[6]) {
  size_t len = text.size();
  const char *p = text.data();
  if (len == 28   ? lease_word(p) != lease_duid_llt
      : len == 20 ? lease_word(p) != lease_duid_ll
                  : len != 12)
    return false;
  return lease_duid_digits(p, len, mac);
}

// The DUID field at p, in a line that ends at end, where it is as long as
// its type says (28 digits for a DUID-LLT, 20 for a DUID-LL, else 12 for
// a bare MAC) and all digits: its MAC into mac and the field's end, found
// without cutting the field first. nullptr for any other field (mac
// untouched), which the caller cuts and reads with lease_duid_mac.
inline char *lease_duid_read(char *p, const char *end, uint8_t mac[6]) {
  if (end - p < 12)
    return nullptr;
  uint64_t type = lease_word(p);
  ptrdiff_t len = type == lease_duid_llt ? 28 : type == lease_duid_ll ? 20 : 12;
  if (end - p < len || lease_in_field(p[len]) || !lease_duid_digits(p, len, mac))
    return nullptr;
  return p + len;
}

// The DUID field that starts at p as lease_field cuts it, its MAC, if it
// has one, into mac.
inline std::string_view lease_duid_field(struct lease_line *l, char *p, uint8_t mac[6]) {
  char *end = lease_duid_read(p, l->end, mac);
  if (!end) {
    l->at = p;
    std::string_view duid = lease_field(l);
    lease_duid_mac(duid, mac);
    return duid;
  }
  l->at = *end ? end + 1 : end;
  *end = '\0';
  return {p, static_cast<size_t>(end - p)};
}

// "<end> <MAC or IAID> <address> <host name or *> <client id or *> ..."
// The end, the hardware address and the address are read in place (each
// reader stops where its text does, and the field is cut only where it
// goes on after that), the names cut out.
bool lease_parse_dnsmasq(struct lease_line *l, int want, int64_t now, struct lease_entry *e) {
  char *end = lease_field_start(l->at), *stop;
  if (!*end)
    return false;
  long long end_time = lease_decimal(end, l->end, &stop);
  lease_field_skip(l, stop);
  char *hw = lease_field_start(l->at);
  if (!*hw)
    return false;
  char *hw_end = lease_mac_read(hw, l->end, e->mac);
  bool have_hw = hw_end != nullptr;
  lease_field_skip(l, have_hw ? hw_end : hw);
  char *ip = lease_field_start(l->at);
  if (!*ip)
    return false;
  // An IPv4 text reads as no IPv6 one and the other way round (a colon in
  // every IPv6 text, none in an IPv4 one).
  char *at = nullptr;
  if (want != AF_INET6 && (at = lease_addr_read(e, AF_INET, 0, ip)))
    e->af = AF_INET;
  else if (want != AF_INET && (at = lease_addr_read(e, AF_INET6, 0, ip)))
    e->af = AF_INET6;
  if (!at)
    return false;
  if (e->af == AF_INET && !have_hw)  // an IPv4 lease needs a hardware address
    return false;
  char *ip_end = at;
  l->at = at;
  std::string_view host = lease_field(l);
  // an IPv6 lease names its IAID where IPv4 names the MAC: then the MAC
  // is the DUID's, if it has one
  std::string_view duid = host.empty() ? host
                          : have_hw    ? lease_field(l)
                                       : lease_duid_field(l, lease_field_start(l->at), e->mac);
  if (duid.empty())
    return false;
  *ip_end = '\0';  // the address text, if kept, ends
  e->n_addr = 1;
  e->expires = lease_expiry(end_time, false, now);
  lease_text_or_none(host, '*', &e->hostname, &e->hostname_len);
  lease_text_or_none(duid, '*', &e->duid, &e->duid_len);
  return true;
}

// "# <interface> <DUID or -> <IAID or ipv4> <host name or -> <end> <id>
// <prefix length> <address>/<prefix length> ..."
bool lease_parse_odhcpd(struct lease_line *l, int want, int64_t now, struct lease_entry *e) {
  if (!lease_field_in_place(l) || !lease_field_in_place(l))  // "#", the interface
    return false;
  std::string_view duid = lease_duid_field(l, lease_field_start(l->at), e->mac);
  std::string_view family = duid.empty() ? duid : lease_field(l);
  if (family.empty())
    return false;
  e->af = family == "ipv4" ? AF_INET : AF_INET6;
  if (want && e->af != want)
    return false;
  std::string_view host = lease_field(l);
  char *end = host.empty() ? nullptr : lease_field_start(l->at), *stop;
  if (!end || !*end)
    return false;
  e->expires = lease_expiry(lease_decimal(end, l->end, &stop), true, now);
  lease_field_skip(l, stop);
  lease_text_or_none(host, '-', &e->hostname, &e->hostname_len);
  lease_text_or_none(duid, '-', &e->duid, &e->duid_len);
  // after the id and the prefix length, the addresses with their prefix
  // lengths: the pieces of each field between slashes, of which the
  // lengths do not read as addresses and are passed over
  if (!lease_field_in_place(l) || !lease_field_in_place(l))
    return true;
  for (char *p = l->at; e->n_addr < lease_max_addrs;) {
    while (lease_is_sep(*p) || *p == '/')
      p++;
    if (!*p)
      break;
    char *piece_end = lease_prefix_len_end(p);
    if (!piece_end && (piece_end = lease_addr_read(e, e->af, e->n_addr, p, true))) {
      e->n_addr++;
      // the address's own prefix length, passed over at once
      char *len_end = *piece_end == '/' ? lease_prefix_len_end(piece_end + 1) : nullptr;
      if (len_end) {
        *piece_end = '\0';  // the address text, if kept, ends
        p = len_end;
        continue;
      }
    } else if (!piece_end)  // neither: passed over
      for (piece_end = p; lease_in_field(*piece_end) && *piece_end != '/';)
        piece_end++;
    char stop = *piece_end;
    *piece_end = '\0';  // the address text, if kept, ends
    p = stop ? piece_end + 1 : piece_end;
  }
  return true;
}

}  // namespace

bool lease_parse_text(char *line, char *end, bool odhcpd, int af, int64_t now,
                      struct lease_entry *e) {
  // A line writes only slot 0 and the slots below its n_addr: clearing
  // those is enough to leave every slot zero.
  if (e->n_addr > 1)
    memset(e->addr, 0, e->n_addr * sizeof(e->addr[0]));
  else
    e->addr[0] = {};
  e->addr_text[0] = nullptr;
  e->addr_text_len[0] = 0;
  e->af = 0;
  e->expires = 0;
  memset(e->mac, 0, sizeof(e->mac));
  e->odhcpd = odhcpd;
  e->hostname = e->duid = nullptr;
  e->hostname_len = e->duid_len = 0;
  e->n_addr = 0;
  // A NUL before end ends the line too: no field reaches past one.
  struct lease_line l = {line, end};
  return odhcpd ? lease_parse_odhcpd(&l, af, now, e) : lease_parse_dnsmasq(&l, af, now, e);
}

bool lease_parse_line(char *line, bool odhcpd, int af, int64_t now, struct lease_entry *e) {
  return lease_parse_text(line, line + strlen(line), odhcpd, af, now, e);
}

bool parse_duid(const char *text, uint8_t mac[6]) {
  return text && lease_duid_mac(text, mac);
}

// The lines of both lease file formats, each into one lease record.
#include <limits.h>
#include <string.h>

#include <array>

#include "core/addr_text.h"
#include "core/hex.h"
#include "core/mac_parse.h"
#include "core/text.h"
#include "leases/lease.h"

namespace {

// What ends a field: a blank, tab or newline, the NUL at the end of the
// line, and in the address part of an odhcpd line a slash.
constexpr uint8_t lease_ends_field = 1, lease_ends_piece = 2;
constexpr auto lease_field_ends = [] {
  std::array<uint8_t, 256> t = {};
  for (unsigned char c : {' ', '\t', '\n', '\0'})
    t[c] = lease_ends_field | lease_ends_piece;
  t['/'] = lease_ends_piece;
  return t;
}();

// The next field of the line at *at, as strtok would cut it at blanks,
// tabs and newlines (and slashes, where asked): ended by a NUL written
// over the separator after it, *at moved past that. nullptr at the end.
template <bool slash = false>
char *lease_field(char **at) {
  constexpr uint8_t ends = slash ? lease_ends_piece : lease_ends_field;
  auto is_end = [](char c) { return lease_field_ends[static_cast<unsigned char>(c)] & ends; };
  char *p = *at;
  while (*p && is_end(*p))
    p++;
  if (!*p)
    return nullptr;
  char *field = p;
  while (!is_end(*p))
    p++;
  if (*p)
    *p++ = '\0';
  *at = p;
  return field;
}

// strtoll(s, nullptr, 10): white space, a sign, then digits as far as
// they go, saturating at the limits of long long.
long long lease_decimal(const char *s) {
  while (text_is_space(*s))
    s++;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+')
    s++;
  // the largest magnitude: 9223372036854775807, or ...808 below zero
  const unsigned long long most = neg ? LLONG_MAX + 1ull : LLONG_MAX;
  // 18 digits cannot pass either limit; from the 19th on each is checked
  unsigned long long v = 0;
  for (int digits = 0; *s >= '0' && *s <= '9'; s++, digits++) {
    unsigned d = static_cast<unsigned>(*s - '0');
    if (digits >= 18 && (v > most / 10 || (v == most / 10 && d > most % 10)))
      return neg ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return neg ? static_cast<long long>(0ull - v) : static_cast<long long>(v);
}

// A text that is one placeholder character ("*" or "-") names nothing.
const char *lease_text_or_none(const char *text, char none) {
  return text[0] == none && !text[1] ? nullptr : text;
}

// Seconds left of a lease ending at the absolute time end: only a lease
// that has not ended yet counts down, saturating far off. Otherwise 0, or
// -1 for the marker of "no end": 0 (or less) in dnsmasq files, a negative
// time in odhcpd's.
int32_t lease_expiry(const char *end_text, bool odhcpd, int64_t now) {
  long long end = lease_decimal(end_text);
  if (end > now)
    return end - now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end - now);
  if (odhcpd)
    return end < 0 ? -1 : 0;
  return end <= 0 ? -1 : 0;
}

// "<end> <MAC or IAID> <address> <host name or *> <client id or *> ..."
bool lease_parse_dnsmasq(char *line, int want, int64_t now, struct lease_entry *e) {
  char *end = lease_field(&line);
  char *hw = end ? lease_field(&line) : nullptr;
  char *ip = hw ? lease_field(&line) : nullptr;
  if (!ip)
    return false;
  // An IPv6 text has a colon, an IPv4 text none.
  e->af = AF_INET;
  for (const char *c = ip; *c; c++)
    if (*c == ':')
      e->af = AF_INET6;
  bool canonical = false;
  if ((want && e->af != want) || !addr_text_parse_canonical(e->af, ip, &e->addr[0], &canonical))
    return false;
  e->addr_text[0] = canonical ? ip : nullptr;
  bool have_hw = mac_parse(hw, e->mac);
  if (e->af == AF_INET && !have_hw)  // an IPv4 lease needs a hardware address
    return false;
  char *host = lease_field(&line);
  char *duid = host ? lease_field(&line) : nullptr;
  if (!duid)
    return false;
  e->n_addr = 1;
  e->expires = lease_expiry(end, false, now);
  e->hostname = lease_text_or_none(host, '*');
  e->duid = lease_text_or_none(duid, '*');
  // an IPv6 lease names its IAID where IPv4 names the MAC: then the MAC
  // is the DUID's, if it has one
  if (!have_hw)
    parse_duid(e->duid, e->mac);
  return true;
}

// "# <interface> <DUID or -> <IAID or ipv4> <host name or -> <end> <id>
// <prefix length> <address>/<prefix length> ..."
bool lease_parse_odhcpd(char *line, int want, int64_t now, struct lease_entry *e) {
  char *hash = lease_field(&line);
  char *iface = hash ? lease_field(&line) : nullptr;
  char *duid = iface ? lease_field(&line) : nullptr;
  char *family = duid ? lease_field(&line) : nullptr;
  if (!family)
    return false;
  e->af = strcmp(family, "ipv4") ? AF_INET6 : AF_INET;
  if (want && e->af != want)
    return false;
  char *host = lease_field(&line);
  char *end = host ? lease_field(&line) : nullptr;
  if (!end)
    return false;
  e->expires = lease_expiry(end, true, now);
  e->hostname = lease_text_or_none(host, '-');
  e->duid = lease_text_or_none(duid, '-');
  parse_duid(e->duid, e->mac);
  // after the id and the prefix length, the addresses with their prefix
  // lengths, which do not read as addresses and are passed over
  if (lease_field(&line) && lease_field(&line)) {
    while (e->n_addr < lease_max_addrs) {
      char *piece = lease_field<true>(&line);
      if (!piece)
        break;
      bool canonical = false;
      if (addr_text_parse_canonical(e->af, piece, &e->addr[e->n_addr], &canonical)) {
        e->addr_text[e->n_addr] = canonical ? piece : nullptr;
        e->n_addr++;
      }
    }
  }
  return true;
}

}  // namespace

bool lease_parse_line(char *line, bool odhcpd, int af, int64_t now, struct lease_entry *e) {
  // A line writes only slot 0 and the slots below its n_addr: clearing
  // those is enough to leave every slot zero.
  memset(e->addr, 0, (e->n_addr > 1 ? e->n_addr : 1) * sizeof(e->addr[0]));
  e->addr_text[0] = nullptr;
  e->af = 0;
  e->expires = 0;
  memset(e->mac, 0, sizeof(e->mac));
  e->odhcpd = odhcpd;
  e->hostname = e->duid = nullptr;
  e->n_addr = 0;
  return odhcpd ? lease_parse_odhcpd(line, af, now, e) : lease_parse_dnsmasq(line, af, now, e);
}

bool parse_duid(const char *text, uint8_t mac[6]) {
  if (!text)
    return false;
  size_t len = strlen(text);
  // the type and hardware type, then the 4-byte time of a DUID-LLT
  size_t at = len == 28 && !strncmp(text, "00010001", 8)   ? 16
              : len == 20 && !strncmp(text, "00030001", 8) ? 8
              : len == 12                                  ? 0
                                                           : SIZE_MAX;
  if (at == SIZE_MAX)
    return false;
  for (size_t i = 8; i < at; i++)  // every digit counts, the time's too
    if (hex_value(text[i]) < 0)
      return false;
  uint8_t out[6];
  for (size_t i = 0; i < 6; i++) {
    int hi = hex_value(text[at + 2 * i]), lo = hex_value(text[at + 2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  memcpy(mac, out, sizeof(out));
  return true;
}

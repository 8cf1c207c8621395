// The line parser of the lease stream: dnsmasq lease lines and odhcpd
// hosts-file lines into the one static lease record.
#include <limits.h>
#include <netinet/ether.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "leases/lease.h"
#include "leases/lease_addr.h"

namespace {

struct lease_entry lease_record;
constexpr uint32_t kMaxAddrs = sizeof(lease_record.addr) / sizeof(lease_record.addr[0]);

// Field separators: blank, tab and newline; in the address part of an
// odhcpd line also the slash.
enum : uint8_t { kSep = 1, kAddrSep = 2 };
constexpr auto kSepTable = [] {
  std::array<uint8_t, 256> t = {};
  t[' '] = t['\t'] = t['\n'] = kSep | kAddrSep;
  t['/'] = kAddrSep;
  return t;
}();

// strtok_r with the separators as a table lookup: skips leading
// separators, cuts the field with a NUL, and leaves *save after it. The
// field's length goes to *len when asked for.
char *lease_token(char **save, uint8_t sep, size_t *len = nullptr) {
  char *s = *save;
  while (*s && (kSepTable[static_cast<unsigned char>(*s)] & sep))
    s++;
  if (!*s) {
    *save = s;
    return nullptr;
  }
  char *end = s;
  while (*end && !(kSepTable[static_cast<unsigned char>(*end)] & sep))
    end++;
  if (len)
    *len = static_cast<size_t>(end - s);
  if (*end)
    *end++ = '\0';
  *save = end;
  return s;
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
uint32_t lease_dirty_slots = kMaxAddrs;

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
bool lease_parse_dnsmasq(struct lease_entry *e) {
  char *save = e->line;
  char *end = lease_token(&save, kSep);
  char *hw = end ? lease_token(&save, kSep) : nullptr;
  size_t ip_len = 0;
  char *ip = hw ? lease_token(&save, kSep, &ip_len) : nullptr;
  if (!ip)
    return false;

  struct ether_addr ea;
  bool have_hw = ether_aton_r(hw, &ea) != nullptr;

  lease_dirty_slots = 1;
  if (lease_addr_parse(AF_INET6, ip, ip_len, &e->addr[0])) {
    e->af = AF_INET6;
  } else if (lease_addr_parse(AF_INET, ip, ip_len, &e->addr[0])) {
    e->af = AF_INET;
    if (!have_hw)  // an IPv4 lease needs a hardware address
      return false;
  } else {
    return false;
  }
  e->n_addr = 1;

  e->hostname = lease_token(&save, kSep);
  e->duid = e->hostname ? lease_token(&save, kSep) : nullptr;
  if (!e->duid)
    return false;
  e->expires = lease_expiry(strtoll(end, nullptr, 10), false);

  if (!strcmp(e->hostname, "*"))
    e->hostname = nullptr;
  if (!strcmp(e->duid, "*")) {
    e->duid = nullptr;
    if (have_hw)
      memcpy(e->mac, ea.ether_addr_octet, sizeof(e->mac));
  } else if (have_hw) {
    memcpy(e->mac, ea.ether_addr_octet, sizeof(e->mac));
  } else if (const uint8_t *mac = parse_duid(e->duid)) {
    memcpy(e->mac, mac, sizeof(e->mac));
  }
  return true;
}

// "# <interface> <DUID> <IAID or ipv4> <host name or -> <end> <id> <prefix
// length> <address>/<length> ..."
bool lease_parse_odhcpd(struct lease_entry *e) {
  char *save = e->line;
  char *f = lease_token(&save, kSep);
  f = f ? lease_token(&save, kSep) : nullptr;
  char *duid = f ? lease_token(&save, kSep) : nullptr;
  char *family = duid ? lease_token(&save, kSep) : nullptr;
  char *hostname = family ? lease_token(&save, kSep) : nullptr;
  char *end = hostname ? lease_token(&save, kSep) : nullptr;
  if (!end)
    return false;

  e->af = strcmp(family, "ipv4") ? AF_INET6 : AF_INET;
  e->duid = duid;
  e->hostname = hostname;
  e->expires = lease_expiry(strtoll(end, nullptr, 10), true);

  // the id and the prefix length, unchecked; then the addresses
  if (lease_token(&save, kSep) && lease_token(&save, kSep)) {
    while (e->n_addr < kMaxAddrs) {
      size_t len;
      char *piece = lease_token(&save, kAddrSep, &len);
      if (!piece)
        break;
      // a prefix length does not parse and is passed over
      if (lease_addr_parse(e->af, piece, len, &e->addr[e->n_addr]))
        e->n_addr++;
    }
    lease_dirty_slots = e->n_addr;
  }

  if (const uint8_t *mac = parse_duid(e->duid))
    memcpy(e->mac, mac, sizeof(e->mac));
  if (!strcmp(e->hostname, "-"))
    e->hostname = nullptr;
  if (!strcmp(e->duid, "-"))
    e->duid = nullptr;
  return true;
}

// Value of each hexadecimal digit, either case; 0xff for anything else.
constexpr auto kHexValue = [] {
  std::array<uint8_t, 256> t = {};
  for (auto &v : t)
    v = 0xff;
  for (int c = 0; c < 10; c++)
    t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++)
    t['a' + c] = t['A' + c] = static_cast<uint8_t>(10 + c);
  return t;
}();

uint8_t lease_hex_value(char c) {
  return kHexValue[static_cast<unsigned char>(c)];
}

}  // namespace

struct lease_entry *lease_next() {
  struct lease_entry *e = &lease_record;
  // the record is cleared before each line below, which covers the start
  // of the call as well
  while (lease_stream.current < lease_stream.count) {
    const struct lease_file *f = &lease_stream.files[lease_stream.current];
    // a line longer than the buffer arrives in pieces, each parsed alone
    if (!fgets(e->line, sizeof(e->line), f->fp)) {
      lease_stream.current++;  // the file stays open until lease_close
      continue;
    }
    lease_record_reset(e);
    if (f->odhcpd ? lease_parse_odhcpd(e) : lease_parse_dnsmasq(e))
      return e;
  }
  return nullptr;
}

// The hardware address inside a DUID written as plain hex digits:
// DUID-LLT (type 1) and DUID-LL (type 3) over Ethernet, or a bare MAC.
const uint8_t *parse_duid(const char *text) {
  static uint8_t mac[6];
  if (!text)
    return nullptr;

  size_t len = 0;
  for (; text[len]; len++) {
    if (lease_hex_value(text[len]) == 0xff || len > 28)
      return nullptr;
  }

  const char *hex;
  if (len == 28 && !strncmp(text, "00010001", 8))
    hex = text + 16;  // after the type, hardware type and 4-byte time
  else if (len == 20 && !strncmp(text, "00030001", 8))
    hex = text + 8;
  else if (len == 12)
    hex = text;
  else
    return nullptr;

  for (size_t i = 0; i < sizeof(mac); i++)
    mac[i] = static_cast<uint8_t>(lease_hex_value(hex[2 * i]) << 4 | lease_hex_value(hex[2 * i + 1]));
  return mac;
}

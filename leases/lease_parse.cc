// The line parser of the lease stream: dnsmasq lease lines and odhcpd
// hosts-file lines into the one static lease record.
#include <arpa/inet.h>
#include <ctype.h>
#include <limits.h>
#include <netinet/ether.h>
#include <stdlib.h>
#include <string.h>

#include "leases/lease.h"

namespace {

struct lease_entry lease_record;

constexpr const char *kSeparators = " \t\n";
constexpr const char *kAddrSeparators = "/ \t\n";
constexpr size_t kMaxAddrs = sizeof(lease_record.addr) / sizeof(lease_record.addr[0]);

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

// Everything a line fills in; a rejected line must leave nothing behind
// for the next one.
void lease_record_reset(struct lease_entry *e) {
  e->af = 0;
  e->n_addr = 0;
  e->expires = 0;
  memset(e->mac, 0, sizeof(e->mac));
  e->hostname = nullptr;
  e->duid = nullptr;
  memset(e->addr, 0, sizeof(e->addr));
}

// "<end> <mac or IAID> <address> <host name or *> <client id or *> ..."
bool lease_parse_dnsmasq(struct lease_entry *e) {
  char *save = nullptr;
  char *end = strtok_r(e->line, kSeparators, &save);
  char *hw = end ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  char *ip = hw ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  if (!ip)
    return false;

  struct ether_addr ea;
  bool have_hw = ether_aton_r(hw, &ea) != nullptr;

  if (inet_pton(AF_INET6, ip, &e->addr[0].in6) == 1) {
    e->af = AF_INET6;
  } else if (inet_pton(AF_INET, ip, &e->addr[0].in) == 1) {
    e->af = AF_INET;
    if (!have_hw)  // an IPv4 lease needs a hardware address
      return false;
  } else {
    return false;
  }
  e->n_addr = 1;

  e->hostname = strtok_r(nullptr, kSeparators, &save);
  e->duid = e->hostname ? strtok_r(nullptr, kSeparators, &save) : nullptr;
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
  char *save = nullptr;
  char *f = strtok_r(e->line, kSeparators, &save);
  f = f ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  char *duid = f ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  char *family = duid ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  char *hostname = family ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  char *end = hostname ? strtok_r(nullptr, kSeparators, &save) : nullptr;
  if (!end)
    return false;

  e->af = strcmp(family, "ipv4") ? AF_INET6 : AF_INET;
  e->duid = duid;
  e->hostname = hostname;
  e->expires = lease_expiry(strtoll(end, nullptr, 10), true);

  // the id and the prefix length, unchecked; then the addresses
  if (strtok_r(nullptr, kSeparators, &save) && strtok_r(nullptr, kSeparators, &save)) {
    while (e->n_addr < kMaxAddrs) {
      char *piece = strtok_r(nullptr, kAddrSeparators, &save);
      if (!piece)
        break;
      union lease_addr a = {};
      if (inet_pton(e->af, piece, &a) == 1)  // a prefix length does not parse
        e->addr[e->n_addr++] = a;
    }
  }

  if (const uint8_t *mac = parse_duid(e->duid))
    memcpy(e->mac, mac, sizeof(e->mac));
  if (!strcmp(e->hostname, "-"))
    e->hostname = nullptr;
  if (!strcmp(e->duid, "-"))
    e->duid = nullptr;
  return true;
}

uint8_t lease_hex_value(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0');
  return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

struct lease_entry *lease_next() {
  struct lease_entry *e = &lease_record;
  memset(e, 0, sizeof(*e));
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
    if (!isxdigit(static_cast<unsigned char>(text[len])) || len > 28)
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

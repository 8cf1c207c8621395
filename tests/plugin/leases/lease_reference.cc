/*
 * Turns the text of a lease file into records that can be compared with == and printed. read hands
 * each line to the parser of the given format, and drops a line the parser refuses or a record of
 * another family. Both parsers get end times, absent texts and DUID hardware addresses from the
 * same helpers, and of_entry brings a lease_entry into the same form. The parsers cut the line
 * buffer in place with strtok_r, so a line can be parsed only once.
 */
#include "lease_reference.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <netinet/ether.h>

#include "leases/lease.h"

namespace lease_reference {

namespace {

// "No end" is 0 or less in dnsmasq files, below 0 in odhcpd files; a
// lease whose end has come has 0 seconds left, one ahead counts them down
// to at most INT32_MAX.
int32_t seconds_left(long long end, int64_t now, bool odhcpd) {
  if (end > now) {
    long long left = end - now;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
  }
  // An end of 0 gives -1 for dnsmasq but 0 for odhcpd; an end of -1 gives -1 for both.
  bool no_end = odhcpd ? end < 0 : end <= 0;
  return no_end ? -1 : 0;
}

// The MAC in a DUID-LLT or DUID-LL over Ethernet, or in a bare MAC.
std::optional<std::array<uint8_t, 6>> duid_mac(const char *duid) {
  std::string s = duid;
  // Must come before std::stoul, which throws on text that is not a number. A "-" or a DUID with
  // colons ends here.
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
  std::string digits;
  // The MAC is the last 12 digits: 28 - 12 = 16 after type, hardware type and time, 20 - 12 = 8
  // without the time.
  if (s.size() == 28 && s.compare(0, 8, "00010001") == 0)
    digits = s.substr(16);
  else if (s.size() == 20 && s.compare(0, 8, "00030001") == 0)
    digits = s.substr(8);
  else if (s.size() == 12)
    digits = s;
  else
    return std::nullopt;
  std::array<uint8_t, 6> mac;
  for (int i = 0; i < 6; i++)
    mac[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return mac;
}

std::optional<std::string> text_unless(const char *text, const char *none) {
  if (!strcmp(text, none))
    return std::nullopt;
  return std::string(text);
}

bool dnsmasq_line(char *line, int64_t now, record *r) {
  const char *sep = " \t\n";
  char *save = nullptr;
  // Each field is looked for only if the one before was found, so a null duid means fewer than
  // five fields.
  char *end = strtok_r(line, sep, &save);
  char *hw = end ? strtok_r(nullptr, sep, &save) : nullptr;
  char *ip = hw ? strtok_r(nullptr, sep, &save) : nullptr;
  char *host = ip ? strtok_r(nullptr, sep, &save) : nullptr;
  char *duid = host ? strtok_r(nullptr, sep, &save) : nullptr;
  if (!duid)
    return false;
  std::array<uint8_t, 16> addr = {};
  struct ether_addr ea;
  bool have_hw = ether_aton_r(hw, &ea) != nullptr;
  // An IPv6 line may have a second field that is no MAC; an IPv4 line may not.
  if (inet_pton(AF_INET6, ip, addr.data()) == 1)
    r->af = AF_INET6;
  else if (inet_pton(AF_INET, ip, addr.data()) == 1 && have_hw)
    r->af = AF_INET;
  else
    return false;
  r->addrs.push_back(addr);
  r->expires = seconds_left(strtoll(end, nullptr, 10), now, false);
  r->hostname = text_unless(host, "*");
  r->duid = text_unless(duid, "*");
  // The line's own MAC wins over the one in the DUID; with neither, mac stays all zero.
  if (have_hw)
    memcpy(r->mac.data(), ea.ether_addr_octet, 6);
  else if (r->duid)
    r->mac = duid_mac(r->duid->c_str()).value_or(r->mac);
  return true;
}

bool odhcpd_line(char *line, int64_t now, record *r) {
  const char *sep = " \t\n";
  char *save = nullptr;
  char *fields[6] = {};
  // A host line such as "fd00::1 name" has too few fields and is refused here.
  for (int i = 0; i < 6; i++)
    if (!(fields[i] = strtok_r(i ? nullptr : line, sep, &save)))
      return false;
  const char *duid = fields[2], *family = fields[3], *host = fields[4], *end = fields[5];
  r->af = strcmp(family, "ipv4") == 0 ? AF_INET : AF_INET6;
  r->expires = seconds_left(strtoll(end, nullptr, 10), now, true);
  r->hostname = text_unless(host, "-");
  r->duid = text_unless(duid, "-");
  r->mac = duid_mac(duid).value_or(r->mac);
  // Skips two fields to reach the addresses. With "/" as a separator, "fd00::1/128" gives
  // "fd00::1" and "128"; inet_pton refuses the second, so it takes none of the ten places.
  if (strtok_r(nullptr, sep, &save) && strtok_r(nullptr, sep, &save)) {
    while (r->addrs.size() < 10) {
      char *piece = strtok_r(nullptr, "/ \t\n", &save);
      if (!piece)
        break;
      std::array<uint8_t, 16> addr = {};
      if (inet_pton(r->af, piece, addr.data()) == 1)
        r->addrs.push_back(addr);
    }
  }
  return true;
}

}  // namespace

std::string describe(const record &r) {
  std::string out = r.af == AF_INET ? "v4" : "v6";
  out += " exp=" + std::to_string(r.expires) + " mac=";
  char pair[4];
  for (int i = 0; i < 6; i++) {
    snprintf(pair, sizeof(pair), i ? ":%02X" : "%02X", r.mac[i]);
    out += pair;
  }
  out += " host=" + r.hostname.value_or("(none)") + " duid=" + r.duid.value_or("(none)") + " [";
  for (const auto &a : r.addrs) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(r.af, a.data(), text, sizeof(text));
    out += std::string(&a == &r.addrs[0] ? "" : ",") + text;
  }
  return out + "]";
}

std::vector<record> read(FILE *fp, bool odhcpd, int64_t now, int af) {
  std::vector<record> out;
  char line[512];
  while (fgets(line, sizeof(line), fp)) {
    // Fresh for each line, as the parsers append to addrs and leave a MAC they don't find
    // untouched.
    record r;
    if ((odhcpd ? odhcpd_line(line, now, &r) : dnsmasq_line(line, now, &r)) && (!af || r.af == af))
      out.push_back(r);
  }
  return out;
}

record of_entry(const lease_entry *e) {
  record r;
  r.af = e->af;
  r.expires = e->expires;
  memcpy(r.mac.data(), e->mac, 6);
  if (e->hostname)
    r.hostname = e->hostname;
  if (e->duid)
    r.duid = e->duid;
  for (uint32_t i = 0; i < e->n_addr; i++) {
    std::array<uint8_t, 16> a = {};
    // The 12 bytes after an IPv4 address must stay zero, since == compares all 16.
    memcpy(a.data(), e->addr[i].bytes, e->af == AF_INET ? 4 : 16);
    r.addrs.push_back(a);
  }
  return r;
}

}  // namespace lease_reference

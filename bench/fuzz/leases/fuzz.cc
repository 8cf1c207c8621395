// libFuzzer target for the lease line parser (both readers), parse_duid,
// the address texts both ways and the hardware address reader. The first
// byte picks the file format; the rest is the file. Every record must stay
// inside its buffer, and every address text must be what inet_ntop writes.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <netinet/ether.h>

#include <string>

#include "leases/lease.h"
#include "leases/lease_addr.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "fuzz_leases: %s\n", what);
    abort();
  }
}

// A text of the record is ended by a NUL at the length the parse gave,
// within a line's size.
bool text_ended(const char *p, size_t len) {
  return !p || (len < lease_line_size && strnlen(p, lease_line_size) == len);
}

void check_record(const lease_entry *e) {
  check(e->af == AF_INET || e->af == AF_INET6, "family");
  check(e->n_addr <= 10, "address count");
  check(e->expires >= -1, "expiry");
  check(text_ended(e->hostname, e->hostname_len) && text_ended(e->duid, e->duid_len),
        "text not ended where the parse ended it");
  for (uint32_t i = 0; i < e->n_addr; i++) {
    char want[INET6_ADDRSTRLEN], got[INET6_ADDRSTRLEN];
    lease_addr a = lease_addr_of(e, i);
    check(inet_ntop(e->af, &a, want, sizeof(want)) != nullptr, "inet_ntop");
    check(!strcmp(lease_addr_text(e->af, &a, got), want), "address text");
    // a text the reply takes as written is what inet_ntop writes
    check(!e->addr_text[i] ||
              (strlen(want) == e->addr_len[i] && !memcmp(want, e->addr_text[i], e->addr_len[i])),
          "address text as written");
  }
}

// A record as bytes, to compare the readers of one family with the
// reader of both.
std::string summary(const lease_entry *e) {
  std::string out(reinterpret_cast<const char *>(&e->af), sizeof(e->af));
  out.append(reinterpret_cast<const char *>(&e->expires), sizeof(e->expires));
  out.append(reinterpret_cast<const char *>(e->mac), sizeof(e->mac));
  out += e->hostname ? "h" + std::string(e->hostname) : "-";
  out += '\0';
  out += e->duid ? "d" + std::string(e->duid) : "-";
  out += '\0';
  for (uint32_t i = 0; i < (e->n_addr ? e->n_addr : 1); i++) {
    lease_addr a = lease_addr_of(e, i);
    out.append(reinterpret_cast<const char *>(&a), sizeof(a));
  }
  return out;
}

// The records of family keep in the input as one lease file, read by
// lease_next (af 0) or by lease_next_family(af).
std::string read_file(const uint8_t *data, size_t size, bool odhcpd, int af, int keep) {
  std::string out;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp)
    return out;
  lease_close();
  lease_stream.files = static_cast<lease_file *>(calloc(1, sizeof(lease_file)));
  lease_stream.files[0].fp = fp;
  lease_stream.files[0].odhcpd = odhcpd;
  lease_stream.count = 1;
  lease_stream.now = 1700000000;
  while (const lease_entry *e = af ? lease_next_family(af) : lease_next()) {
    check_record(e);
    check(!af || e->af == af, "family of a one-family read");
    if (e->af == keep)
      out += summary(e);
  }
  check(lease_next() == nullptr, "stream ends");
  lease_close();
  return out;
}

// ---- the plain reader: what every record must be ----
//
// The file read with fgets into 512 bytes, cut with strtok_r, values read
// by the C library: slow, and obviously what the fast reader must give.

// Cleared with memset: an initializer of a union clears its first member only.
struct plain_record {
  int af;
  int32_t expires;
  uint8_t mac[6];
  const char *hostname, *duid;
  uint32_t n_addr;
  lease_addr addr[10];
};

int32_t plain_expiry(long long v, bool odhcpd, int64_t now) {
  if (v > now)
    return v - now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v - now);
  if (odhcpd)
    return v < 0 ? -1 : 0;
  return v <= 0 ? -1 : 0;
}

const uint8_t *plain_duid(const char *text, uint8_t mac[6]) {
  size_t len = 0;
  for (; text[len]; len++)
    if (!isxdigit(static_cast<unsigned char>(text[len])) || len > 28)
      return nullptr;
  const char *hex;
  if (len == 28 && !strncmp(text, "00010001", 8))
    hex = text + 16;
  else if (len == 20 && !strncmp(text, "00030001", 8))
    hex = text + 8;
  else if (len == 12)
    hex = text;
  else
    return nullptr;
  for (int i = 0; i < 6; i++) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    mac[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
  }
  return mac;
}

bool plain_dnsmasq(char *line, plain_record *r, int64_t now) {
  const char *sep = " \t\n";
  char *save = nullptr;
  char *end = strtok_r(line, sep, &save);
  char *hw = end ? strtok_r(nullptr, sep, &save) : nullptr;
  char *ip = hw ? strtok_r(nullptr, sep, &save) : nullptr;
  if (!ip)
    return false;
  struct ether_addr ea;
  bool have_hw = ether_aton_r(hw, &ea) != nullptr;
  // the C library may write some of a text it then turns down
  lease_addr tried;
  memset(&tried, 0, sizeof(tried));
  if (inet_pton(AF_INET6, ip, &tried) == 1) {
    r->af = AF_INET6;
    r->addr[0] = tried;
  } else if (inet_pton(AF_INET, ip, &r->addr[0]) == 1) {
    r->af = AF_INET;
    if (!have_hw)
      return false;
  } else {
    return false;
  }
  r->n_addr = 1;
  char *host = strtok_r(nullptr, sep, &save);
  char *duid = host ? strtok_r(nullptr, sep, &save) : nullptr;
  if (!duid)
    return false;
  r->expires = plain_expiry(strtoll(end, nullptr, 10), false, now);
  r->hostname = strcmp(host, "*") ? host : nullptr;
  r->duid = strcmp(duid, "*") ? duid : nullptr;
  if (have_hw)
    memcpy(r->mac, ea.ether_addr_octet, 6);
  else if (r->duid)
    plain_duid(r->duid, r->mac);
  return true;
}

bool plain_odhcpd(char *line, plain_record *r, int64_t now) {
  const char *sep = " \t\n";
  char *save = nullptr;
  char *f = strtok_r(line, sep, &save);
  f = f ? strtok_r(nullptr, sep, &save) : nullptr;
  char *duid = f ? strtok_r(nullptr, sep, &save) : nullptr;
  char *family = duid ? strtok_r(nullptr, sep, &save) : nullptr;
  char *host = family ? strtok_r(nullptr, sep, &save) : nullptr;
  char *end = host ? strtok_r(nullptr, sep, &save) : nullptr;
  if (!end)
    return false;
  r->af = strcmp(family, "ipv4") ? AF_INET6 : AF_INET;
  r->expires = plain_expiry(strtoll(end, nullptr, 10), true, now);
  if (strtok_r(nullptr, sep, &save) && strtok_r(nullptr, sep, &save)) {
    while (r->n_addr < 10) {
      char *piece = strtok_r(nullptr, "/ \t\n", &save);
      if (!piece)
        break;
      lease_addr tried;
      memset(&tried, 0, sizeof(tried));
      if (inet_pton(r->af, piece, &tried) == 1)
        r->addr[r->n_addr++] = tried;
    }
  }
  plain_duid(duid, r->mac);
  r->hostname = strcmp(host, "-") ? host : nullptr;
  r->duid = strcmp(duid, "-") ? duid : nullptr;
  return true;
}

std::string plain_summary(const plain_record &r) {
  std::string out(reinterpret_cast<const char *>(&r.af), sizeof(r.af));
  out.append(reinterpret_cast<const char *>(&r.expires), sizeof(r.expires));
  out.append(reinterpret_cast<const char *>(r.mac), sizeof(r.mac));
  out += r.hostname ? "h" + std::string(r.hostname) : "-";
  out += '\0';
  out += r.duid ? "d" + std::string(r.duid) : "-";
  out += '\0';
  out.append(reinterpret_cast<const char *>(r.addr), (r.n_addr ? r.n_addr : 1) * sizeof(r.addr[0]));
  return out;
}

// The records of family keep, as the plain reader reads them.
std::string plain_read_file(const uint8_t *data, size_t size, bool odhcpd, int keep) {
  std::string out;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp)
    return out;
  char line[lease_line_size];
  while (fgets(line, sizeof(line), fp)) {
    plain_record r;
    memset(&r, 0, sizeof(r));
    if ((odhcpd ? plain_odhcpd(line, &r, 1700000000) : plain_dnsmasq(line, &r, 1700000000)) &&
        r.af == keep)
      out += plain_summary(r);
  }
  fclose(fp);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  bool odhcpd = data[0] & 1;

  // parse_duid on the input as text
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  uint8_t plain_mac[6];
  const uint8_t *want_mac = plain_duid(text.c_str(), plain_mac);
  const uint8_t *mac = parse_duid(text.c_str());
  check(!mac == !want_mac && (!mac || !memcmp(mac, plain_mac, 6)), "parse_duid");

  // the input as an address text, against the C library
  for (int af : {AF_INET, AF_INET6}) {
    lease_addr want, got;
    memset(&want, 0, sizeof(want));
    memset(&got, 0, sizeof(got));
    bool ok = inet_pton(af, text.c_str(), &want) == 1, canonical = false;
    check(lease_addr_parse(af, text.c_str(), strlen(text.c_str()), &got, &canonical) == ok,
          "address parse result");
    check(!ok || !memcmp(&want, &got, sizeof(got)), "address parse bytes");
    char written[INET6_ADDRSTRLEN];
    check(!ok || canonical == !strcmp(inet_ntop(af, &want, written, sizeof(written)), text.c_str()),
          "address text taken as written");
    // as a field of a lease line, read in vectors past its end
    std::string padded = text.c_str();
    size_t len = padded.size();
    padded.append(lease_field_slack, ':');
    lease_addr field;
    memset(&field, 0, sizeof(field));
    bool field_canonical = false;
    check(lease_addr_parse_field(af, padded.data(), len, &field, &field_canonical) == ok &&
              !memcmp(&field, &got, sizeof(got)) && field_canonical == canonical,
          "address field");
    check(af != AF_INET6 || !lease_addr_v6_as_written(padded.data(), len) || (ok && canonical),
          "a text taken as written that inet_ntop does not write");
  }

  // the input as a hardware address, against the C library
  struct ether_addr want_hw;
  uint8_t got_hw[6];
  bool hw_ok = ether_aton_r(text.c_str(), &want_hw) != nullptr;
  check(lease_hw_parse(text.c_str(), got_hw) == hw_ok, "hardware address parse result");
  check(!hw_ok || !memcmp(got_hw, want_hw.ether_addr_octet, 6), "hardware address parse bytes");

  // the whole input as one lease file; a reader of one family gets the
  // same records of that family as the reader of both
  for (int af : {AF_INET, AF_INET6}) {
    std::string both = read_file(data + 1, size - 1, odhcpd, 0, af);
    check(read_file(data + 1, size - 1, odhcpd, af, af) == both, "one-family read differs");
    std::string plain = plain_read_file(data + 1, size - 1, odhcpd, af);
    check(plain == both, "differs from the plain reader");
  }
  return 0;
}

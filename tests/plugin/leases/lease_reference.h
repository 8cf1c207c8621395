// A plain reader of both lease file formats, for the tests and the fuzz
// target to hold the plugin's reader to: fgets lines, strtok_r fields,
// the C library's strtoll, inet_pton and ether_aton_r. Slow, obviously
// what a lease file says, and sharing no code with the reader. Its
// hardware addresses are glibc's ether_aton's, which the reader's follow.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

struct lease_entry;

namespace lease_reference {

struct record {
  int af = 0;
  int32_t expires = 0;
  std::array<uint8_t, 6> mac = {};
  std::optional<std::string> hostname, duid;
  std::vector<std::array<uint8_t, 16>> addrs;  // an IPv4 address in the first 4 bytes
  bool operator==(const record &) const = default;
};

// The reader's record in the same terms, for comparing the two (glue, not
// part of the plain reader).
record of_entry(const lease_entry *e);

// One line of text for a failure message.
std::string describe(const record &r);

// Every lease of the file at fp (not closed), in the format given, with
// lease ends counted from now; af 0 for both families, else one.
std::vector<record> read(FILE *fp, bool odhcpd, int64_t now, int af = 0);

}  // namespace lease_reference

// Reading lease records in the tests: a record as one comparable line.
#pragma once

#include <string>
#include <vector>

#include "leases/lease.h"

namespace lease_test {

// The stream the tests read (each call of the plugin owns its own), and
// the outcome of its files.
extern bool stream_failed;
extern struct lease_stream stream;

// Six bytes as format_mac_at writes them.
std::string mac_text(const uint8_t *mac);

// "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"
std::string render(const lease_entry *e);
// Every record left in the stream, rendered; with af, only those that
// lease_next_family(af) returns.
std::vector<std::string> drain(int af = 0);

}  // namespace lease_test

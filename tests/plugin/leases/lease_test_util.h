// Reading lease records in the tests: a record as one comparable line.
#pragma once

#include <string>
#include <vector>

#include "leases/lease.h"

namespace lease_test {

// "v4 exp=-1 mac=AA:BB:CC:DD:EE:FF host=(none) duid=(none) [192.168.1.10]"
std::string render(const lease_entry *e);
// Every record left in the stream, rendered; with af, only those that
// lease_next_family(af) returns.
std::vector<std::string> drain(int af = 0);

}  // namespace lease_test

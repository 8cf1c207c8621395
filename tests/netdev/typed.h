// reply_buf's contents in the typed form of the test harness, for unit
// tests that build tables without the bus.
#pragma once

#include <string>

struct blob_attr;

namespace netdev_test {

// The root of a blob_buf (a bare blob of named members) as typed JSON.
std::string typed_root(const struct blob_attr *head);

}  // namespace netdev_test

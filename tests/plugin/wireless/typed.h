// Built answers in the harness's typed JSON (kiv::test::typed_json), whole
// or one entry at a time.
#pragma once

#include <initializer_list>
#include <string>

#include "harness.h"

extern "C" {
#include <libubox/blobmsg.h>
}

namespace wireless_test {

using kiv::test::typed_json;

// The typed form of the entry reached through `path` from `table` (the head
// of a blob_buf or a table attribute), or "<absent>".
std::string typed_at(const struct blob_attr *table, std::initializer_list<const char *> path);

}  // namespace wireless_test

// Blob messages as the harness's typed JSON, for comparing built answers.
#pragma once

#include <initializer_list>
#include <string>

extern "C" {
#include <libubox/blobmsg.h>
}

namespace wireless_test {

// The entries of a table (the head of a blob_buf or a table attribute).
std::string typed_table(const struct blob_attr *table);

// The typed form of the entry reached through `path` from `table`, or "<absent>".
std::string typed_at(const struct blob_attr *table, std::initializer_list<const char *> path);

}  // namespace wireless_test

#include "typed.h"

#include <string.h>

namespace wireless_test {
namespace {

// The harness renders whole messages only, so the entry goes into a message
// of its own under an empty name, and the value is cut out of {"":value}.
std::string typed_value(const struct blob_attr *attr) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  blobmsg_add_field(&buf, blobmsg_type(attr), "", blobmsg_data(attr), blobmsg_data_len(attr));
  std::string root = typed_json(buf.head);
  blob_buf_free(&buf);
  const std::string open = "{\"\":";
  if (root.size() < open.size() + 1 || root.compare(0, open.size(), open) != 0 ||
      root.back() != '}')
    return "<unrenderable " + root + ">";
  return root.substr(open.size(), root.size() - open.size() - 1);
}

}  // namespace

std::string typed_at(const struct blob_attr *table, std::initializer_list<const char *> path) {
  const struct blob_attr *at = table;
  for (const char *name : path) {
    const struct blob_attr *found = nullptr;
    const struct blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(at), rem) {
      if (strcmp(blobmsg_name(cur), name) == 0) {
        found = cur;
        break;
      }
    }
    if (!found)
      return "<absent>";
    at = found;
  }
  return typed_value(at);
}

}  // namespace wireless_test

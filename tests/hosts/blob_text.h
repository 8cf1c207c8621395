// Compact JSON of a blobmsg table with every scalar marked by its type
// (b: int8, i16:, i32:, i64:), so that tests check types with values.
#pragma once

#include <string>

#include "plugin/platform.h"

namespace hosts_test {

inline std::string blob_text_value(const struct blob_attr *attr);

inline std::string blob_text_items(const struct blob_attr *attr, bool named) {
  std::string out;
  const struct blob_attr *cur;
  size_t rem;
  bool first = true;
  blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(attr), rem) {
    if (!first)
      out += ",";
    first = false;
    if (named)
      out += "\"" + std::string(blobmsg_name(cur)) + "\":";
    out += blob_text_value(cur);
  }
  return out;
}

inline std::string blob_text_value(const struct blob_attr *attr) {
  auto *a = const_cast<struct blob_attr *>(attr);
  switch (blobmsg_type(a)) {
  case BLOBMSG_TYPE_TABLE:
    return "{" + blob_text_items(a, true) + "}";
  case BLOBMSG_TYPE_ARRAY:
    return "[" + blob_text_items(a, false) + "]";
  case BLOBMSG_TYPE_STRING:
    return "\"" + std::string(blobmsg_get_string(a)) + "\"";
  case BLOBMSG_TYPE_INT8:
    return "b:" + std::to_string(blobmsg_get_u8(a));
  case BLOBMSG_TYPE_INT16:
    return "i16:" + std::to_string(static_cast<int16_t>(blobmsg_get_u16(a)));
  case BLOBMSG_TYPE_INT32:
    return "i32:" + std::to_string(static_cast<int32_t>(blobmsg_get_u32(a)));
  case BLOBMSG_TYPE_INT64:
    return "i64:" + std::to_string(static_cast<int64_t>(blobmsg_get_u64(a)));
  default:
    return "?";
  }
}

// The root table of a buffer.
inline std::string blob_text(const struct blob_buf &buf) {
  return "{" + blob_text_items(buf.head, true) + "}";
}

}  // namespace hosts_test

/*
 * Turns blob messages into JSON-like text in which numbers carry their blob type, so that a plain
 * string comparison also notices a wrong integer width. typed_value and typed_entries call each
 * other to descend through tables and arrays, and the entries come out in message order,
 * duplicates included. typed_at first walks down by name and then renders what it reached with the
 * same code.
 */
#include "typed.h"

#include <inttypes.h>
#include <string.h>

namespace wireless_test {
namespace {

std::string quote(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string typed_value(const struct blob_attr *attr);

std::string typed_entries(const struct blob_attr *container, bool named) {
  std::string out;
  const struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(container), rem) {
    // No value renders as empty text, so out is empty only before the first entry.
    if (!out.empty())
      out += ',';
    if (named)
      out += quote(blobmsg_name(cur)) + ':';
    out += typed_value(cur);
  }
  return out;
}

std::string typed_value(const struct blob_attr *attr) {
  struct blob_attr *a = const_cast<struct blob_attr *>(attr);
  char num[64];
  switch (blobmsg_type(a)) {
  case BLOBMSG_TYPE_TABLE:
    return "{" + typed_entries(a, true) + "}";
  case BLOBMSG_TYPE_ARRAY:
    return "[" + typed_entries(a, false) + "]";
  case BLOBMSG_TYPE_STRING:
    return quote(blobmsg_get_string(a));
  case BLOBMSG_TYPE_INT8:
    snprintf(num, sizeof(num), "b:%d", (int)blobmsg_get_u8(a));
    return num;
  case BLOBMSG_TYPE_INT16:
    // The getters return unsigned numbers; the cast brings back the sign, so 0xffff prints as -1.
    snprintf(num, sizeof(num), "i16:%d", (int)(int16_t)blobmsg_get_u16(a));
    return num;
  case BLOBMSG_TYPE_INT32:
    snprintf(num, sizeof(num), "i32:%" PRId32, (int32_t)blobmsg_get_u32(a));
    return num;
  case BLOBMSG_TYPE_INT64:
    snprintf(num, sizeof(num), "i64:%" PRId64, (int64_t)blobmsg_get_u64(a));
    return num;
  case BLOBMSG_TYPE_DOUBLE:
    snprintf(num, sizeof(num), "d:%g", blobmsg_get_double(a));
    return num;
  default:
    return "null";
  }
}

}  // namespace

// The braces are added here because a buffer head started with id 0 has no table type, and
// typed_value would render it as "null".
std::string typed_table(const struct blob_attr *table) { return "{" + typed_entries(table, true) + "}"; }

std::string typed_at(const struct blob_attr *table, std::initializer_list<const char *> path) {
  const struct blob_attr *at = table;
  for (const char *name : path) {
    const struct blob_attr *found = nullptr;
    const struct blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, const_cast<struct blob_attr *>(at), rem) {
      if (strcmp(blobmsg_name(cur), name) == 0) {
        // The first entry with the name wins when there are several.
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

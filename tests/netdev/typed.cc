/*
 * Writes blobmsg data as JSON-like text in which integers carry their type, so comparing two
 * strings compares types as well as values. typed_root puts the outer braces and passes each
 * member to value, which hands tables and arrays to members. Those two call each other down to the
 * scalars and append to one shared string.
 */
#include "tests/netdev/typed.h"

#include <inttypes.h>
#include <stdio.h>

#include "plugin/platform.h"

namespace netdev_test {
namespace {

std::string quoted(const char *s) {
  std::string out = "\"";
  for (; *s; s++) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be escaped
    // as control characters.
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void value(std::string &out, struct blob_attr *attr);

void members(std::string &out, struct blob_attr *container, bool named) {
  out += named ? '{' : '[';
  struct blob_attr *cur;
  size_t rem;
  bool first = true;
  blobmsg_for_each_attr(cur, container, rem) {
    if (!first)
      out += ',';
    first = false;
    if (named)
      out += quoted(blobmsg_name(cur)) + ":";
    value(out, cur);
  }
  out += named ? '}' : ']';
}

void value(std::string &out, struct blob_attr *attr) {
  char num[64];
  switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_TABLE: members(out, attr, true); return;
    case BLOBMSG_TYPE_ARRAY: members(out, attr, false); return;
    case BLOBMSG_TYPE_STRING: out += quoted(blobmsg_get_string(attr)); return;
    case BLOBMSG_TYPE_INT8: out += blobmsg_get_u8(attr) ? "b:1" : "b:0"; return;
    case BLOBMSG_TYPE_INT16:
      // The getter returns an unsigned number, so 0xffff needs the cast to print as -1.
      snprintf(num, sizeof(num), "i16:%d", static_cast<int16_t>(blobmsg_get_u16(attr)));
      break;
    case BLOBMSG_TYPE_INT32:
      snprintf(num, sizeof(num), "i32:%d", static_cast<int32_t>(blobmsg_get_u32(attr)));
      break;
    case BLOBMSG_TYPE_INT64:
      snprintf(num, sizeof(num), "i64:%" PRId64, static_cast<int64_t>(blobmsg_get_u64(attr)));
      break;
    default: snprintf(num, sizeof(num), "null"); break;
  }
  out += num;
}

}  // namespace

std::string typed_root(const struct blob_attr *head) {
  std::string out = "{";
  struct blob_attr *cur;
  size_t rem;
  bool first = true;
  // The root is a bare blob without a blobmsg name header, hence blob_for_each_attr here and
  // blobmsg_for_each_attr in members.
  blob_for_each_attr(cur, head, rem) {
    if (!first)
      out += ',';
    first = false;
    out += quoted(blobmsg_name(cur)) + ":";
    value(out, cur);
  }
  return out + "}";
}

}  // namespace netdev_test

/*
 * Reads a JSON fixture file and turns the entry of one method into the messages, status and timing
 * of an answer. Both public functions parse the file afresh into a blob buffer, find its "methods"
 * table and walk it. A lookup then checks the keys of the entry and converts them one by one,
 * copying each message into words of its own, so the result outlives the buffer. Errors are
 * printed to stderr where they are found and passed up as false or a ubus status.
 */
#include "fixture.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

namespace {

// Owns a blob_buf for one scope. The memory is zeroed first because blob_buf_init works with the
// fields already there and would take garbage for an existing buffer. Copying is off, as two
// owners would free the same memory.
struct Buf {
  blob_buf b;
  Buf() {
    std::memset(&b, 0, sizeof b);
    blob_buf_init(&b, 0);
  }
  ~Buf() { blob_buf_free(&b); }
  Buf(const Buf &) = delete;
  Buf &operator=(const Buf &) = delete;
};

// The "methods" table of the fixture in b, or NULL.
blob_attr *fixture_methods_table(const std::string &path, Buf &b) {
  if (!blobmsg_add_json_from_file(&b.b, path.c_str())) {
    std::fprintf(stderr, "ubus-fixture: %s: cannot read it as a JSON object\n", path.c_str());
    return nullptr;
  }
  blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, b.b.head, rem) {
    // The result points into the buffer b, so the caller has to keep b alive for as long as it
    // uses the table.
    if (std::strcmp(blobmsg_name(cur), "methods") == 0 && blobmsg_type(cur) == BLOBMSG_TYPE_TABLE)
      return cur;
  }
  std::fprintf(stderr, "ubus-fixture: %s: no \"methods\" object\n", path.c_str());
  return nullptr;
}

// Copies a message with its padding. Storing it as 32-bit words keeps it aligned for use as a
// blob_attr later.
std::vector<uint32_t> words_of(const blob_attr *msg) {
  size_t len = blob_pad_len(msg);
  std::vector<uint32_t> w((len + 3) / 4);
  std::memcpy(w.data(), msg, len);
  return w;
}

// A fixture table as a message of its own: the same members at the root.
std::vector<uint32_t> message_of_table(blob_attr *table) {
  Buf m;
  blob_attr *cur;
  size_t rem;
  // The table's own header carries its name and type, so the table cannot serve as a root message;
  // its members are added to a fresh root instead.
  blobmsg_for_each_attr(cur, table, rem)
    blobmsg_add_blob(&m.b, cur);
  return words_of(m.b.head);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Raw bytes of one message; its header must not claim more than is given,
// so that sending it never reads past it.
bool message_of_hex(const char *hex, std::vector<uint32_t> &out) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs. For "1f" it becomes 1, then 1 << 4 | 15
  // gives 31. Blanks are skipped even inside a pair.
  int hi = -1;
  for (const char *p = hex; *p; p++) {
    if (*p == ' ' || *p == '\n' || *p == '\t')
      continue;
    int d = hex_digit(*p);
    if (d < 0)
      return false;
    if (hi < 0) {
      hi = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(hi << 4 | d));
      hi = -1;
    }
  }
  // Refuses an odd number of digits, and anything shorter than a header, which has to be there
  // before blob_raw_len reads it below.
  if (hi >= 0 || bytes.size() < sizeof(blob_attr))
    return false;
  // Rounds up to whole words filled with zeros: 5 bytes take two words, and the last three bytes
  // stay 0.
  out.assign((bytes.size() + 3) / 4, 0);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return blob_raw_len(reinterpret_cast<blob_attr *>(out.data())) <= bytes.size();
}

bool bad(const std::string &method, const char *key, const char *want) {
  std::fprintf(stderr, "ubus-fixture: method %s: \"%s\" must be %s\n", method.c_str(), key, want);
  return false;
}

// Applies one member of an entry to the answer. A key without a branch here would pass silently,
// so answer_of() checks the names first.
bool answer_key(const std::string &method, blob_attr *a, fixture_answer &out) {
  const char *key = blobmsg_name(a);
  int type = blobmsg_type(a);
  if (!std::strcmp(key, "reply")) {
    if (type != BLOBMSG_TYPE_TABLE)
      return bad(method, key, "an object");
    out.messages.push_back(message_of_table(a));
  } else if (!std::strcmp(key, "replies")) {
    if (type != BLOBMSG_TYPE_ARRAY)
      return bad(method, key, "an array of objects");
    blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, a, rem) {
      if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
        return bad(method, key, "an array of objects");
      out.messages.push_back(message_of_table(cur));
    }
  } else if (!std::strcmp(key, "raw_hex")) {
    if (type != BLOBMSG_TYPE_ARRAY)
      return bad(method, key, "an array of hex strings");
    blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, a, rem) {
      std::vector<uint32_t> m;
      if (blobmsg_type(cur) != BLOBMSG_TYPE_STRING || !message_of_hex(blobmsg_get_string(cur), m))
        return bad(method, key, "an array of hex strings, each a whole blob its header fits");
      out.messages.push_back(std::move(m));
    }
  } else if (!std::strcmp(key, "status")) {
    if (type != BLOBMSG_TYPE_INT32)
      return bad(method, key, "a number");
    out.status = static_cast<int>(blobmsg_get_u32(a));
  } else if (!std::strcmp(key, "delay_ms")) {
    // The value is read as unsigned, and the cast brings back the sign, so -1 is refused.
    if (type != BLOBMSG_TYPE_INT32 || static_cast<int>(blobmsg_get_u32(a)) < 0)
      return bad(method, key, "a number of milliseconds");
    out.delay_ms = static_cast<int>(blobmsg_get_u32(a));
  } else if (!std::strcmp(key, "never")) {
    if (type != BLOBMSG_TYPE_BOOL)
      return bad(method, key, "true or false");
    out.never = blobmsg_get_bool(a);
  }
  return true;
}

// Both the set of accepted keys and the order in which they are applied. A new key needs a place
// here and a branch in answer_key().
constexpr const char *answer_keys[] = {"reply",  "replies",  "raw_hex",
                                       "status", "delay_ms", "never"};

bool answer_key_known(const char *key) {
  for (const char *k : answer_keys)
    if (!std::strcmp(key, k))
      return true;
  return false;
}

// Whatever the file's order, data replies go out as reply, replies, raw_hex.
bool answer_of(const std::string &method, blob_attr *entry, fixture_answer &out) {
  blob_attr *cur;
  size_t rem;
  // All names are checked before anything is converted, so an unknown key leaves the answer
  // untouched. A wrong value found later can leave it partly filled.
  blobmsg_for_each_attr(cur, entry, rem) {
    if (!answer_key_known(blobmsg_name(cur))) {
      std::fprintf(stderr, "ubus-fixture: method %s: unknown key \"%s\"\n", method.c_str(),
                   blobmsg_name(cur));
      return false;
    }
  }
  for (const char *k : answer_keys) {
    blobmsg_for_each_attr(cur, entry, rem) {
      if (!std::strcmp(blobmsg_name(cur), k) && !answer_key(method, cur, out))
        return false;
    }
  }
  return true;
}

}  // namespace

// Adds to the names already in the list without clearing it. They are copied as strings, since the
// buffer is freed on return.
bool fixture_methods(const std::string &path, std::vector<std::string> &names) {
  Buf b;
  blob_attr *methods = fixture_methods_table(path, b);
  if (!methods)
    return false;
  blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, methods, rem)
    names.emplace_back(blobmsg_name(cur));
  return true;
}

// Returns 0 when the entry was converted; the status the fixture asks for is in the answer, not in
// this result. An unreadable file or a bad entry gives UBUS_STATUS_UNKNOWN_ERROR, which keeps it
// apart from a method that is not listed.
int fixture_lookup(const std::string &path, const std::string &method, fixture_answer &out) {
  Buf b;
  blob_attr *methods = fixture_methods_table(path, b);
  if (!methods)
    return UBUS_STATUS_UNKNOWN_ERROR;
  blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, methods, rem) {
    if (method != blobmsg_name(cur))
      continue;
    if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE) {
      std::fprintf(stderr, "ubus-fixture: method %s: not an object\n", method.c_str());
      return UBUS_STATUS_UNKNOWN_ERROR;
    }
    return answer_of(method, cur, out) ? 0 : UBUS_STATUS_UNKNOWN_ERROR;
  }
  return UBUS_STATUS_METHOD_NOT_FOUND;
}

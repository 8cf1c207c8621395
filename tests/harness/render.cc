// Renders a bus message as compact JSON, or in the typed form that marks
// every scalar with its blobmsg type. Every length is checked here rather
// than trusted, so that tests can render malformed replies too.
#include <endian.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.h"

extern "C" {
#include <libubox/blobmsg.h>
}

namespace kiv::test {

namespace {

// Nesting beyond this is rendered as malformed instead of recursing on.
constexpr int max_depth = 128;

// Rounds up to a multiple of 4: 9 gives 12, 12 stays 12.
constexpr size_t align4(size_t n) {
  return (n + 3) & ~size_t(3);
}

// payload points into the message, so an Attr is valid as long as the message is.
struct Attr {
  unsigned id;
  bool extended;
  const uint8_t *payload;  // after the blob header
  size_t len;              // payload bytes
  size_t padded;           // whole attribute, header and padding included
};

// Reads the attribute at p with rem bytes left in its container.
bool attr_at(const uint8_t *p, size_t rem, Attr &a) {
  if (rem < sizeof(blob_attr))
    return false;
  uint32_t id_len;
  std::memcpy(&id_len, p, sizeof id_len);
  id_len = be32toh(id_len);
  size_t raw = id_len & BLOB_ATTR_LEN_MASK;
  // raw counts the header itself, so a value below 4 would make a.len wrap around; it also means
  // each accepted attribute moves members() on by at least 4 bytes.
  if (raw < sizeof(blob_attr) || raw > rem)
    return false;
  // The padding must fit too, or members() would subtract more than it has left: a length of 10
  // occupies 12 bytes, so 11 remaining are refused.
  size_t padded = align4(raw);
  if (padded > rem)
    return false;
  a.id = (id_len & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
  a.extended = (id_len & BLOB_ATTR_EXTENDED) != 0;
  a.payload = p + sizeof(blob_attr);
  a.len = raw - sizeof(blob_attr);
  a.padded = padded;
  return true;
}

// Splits a blobmsg attribute into its name and value bytes.
bool blobmsg_split(const Attr &a, std::string_view &name, const uint8_t *&data, size_t &len) {
  if (!a.extended || a.len < sizeof(blobmsg_hdr))
    return false;
  uint16_t namelen;
  std::memcpy(&namelen, a.payload, sizeof namelen);
  namelen = be16toh(namelen);
  // Two length bytes, the name, its NUL, then padding: a name of 1 byte takes 4, one of 3 takes 8.
  // Checking hdr against a.len first keeps the read of n[namelen] inside the payload.
  size_t hdr = align4(sizeof(blobmsg_hdr) + namelen + 1);
  if (hdr > a.len)
    return false;
  const char *n = reinterpret_cast<const char *>(a.payload + sizeof(blobmsg_hdr));
  if (n[namelen] != '\0')
    return false;
  name = std::string_view(n, namelen);
  data = a.payload + hdr;
  len = a.len - hdr;
  return true;
}

void append_escaped(std::string &out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

template <typename T>
T load_be(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(be16toh(static_cast<uint16_t>(v)));
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(be32toh(static_cast<uint32_t>(v)));
  if constexpr (sizeof(T) == 8)
    return static_cast<T>(be64toh(static_cast<uint64_t>(v)));
  return v;
}

// to_chars ignores the locale and gives a double its shortest exact form, such as 1.5; 64 bytes
// hold any value passed here, so r.ec is not checked.
template <typename T>
void append_number(std::string &out, T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// members() and value() call each other down the tree and append to out. A false result climbs
// back through them: each open container is closed and takes no further attributes, so a bad child
// of t gives {"t":{<malformed>}}.
class Renderer {
 public:
  explicit Renderer(bool typed) : typed_(typed) {}

  // A container's attributes; false once one was malformed (and rendered so).
  bool members(const uint8_t *p, size_t len, bool table, int depth) {
    out += table ? '{' : '[';
    bool ok = true, first = true;
    while (len > 0) {
      if (!first)
        out += ',';
      first = false;
      Attr a;
      std::string_view name;
      const uint8_t *data;
      size_t dlen;
      if (!attr_at(p, len, a) || !blobmsg_split(a, name, data, dlen)) {
        out += "<malformed>";
        ok = false;
        break;
      }
      if (table) {
        append_escaped(out, name);
        out += ':';
      }
      if (!value(a.id, data, dlen, depth)) {
        ok = false;
        break;
      }
      p += a.padded;
      len -= a.padded;
    }
    out += table ? '}' : ']';
    return ok;
  }

  std::string out;

 private:
  bool malformed() {
    out += "<malformed>";
    return false;
  }

  bool value(unsigned type, const uint8_t *d, size_t len, int depth) {
    switch (type) {
      case BLOBMSG_TYPE_UNSPEC: out += "null"; return true;
      case BLOBMSG_TYPE_TABLE:
      case BLOBMSG_TYPE_ARRAY:
        // The root's attributes have depth 0, so 128 nested containers render below the root and
        // the next one is malformed.
        if (depth >= max_depth)
          return malformed();
        return members(d, len, type == BLOBMSG_TYPE_TABLE, depth + 1);
      case BLOBMSG_TYPE_STRING: {
        // The terminating NUL is part of the payload.
        if (len < 1 || d[len - 1] != '\0')
          return malformed();
        // The text ends at the first NUL, which the check above guarantees lies inside the
        // payload.
        append_escaped(out, reinterpret_cast<const char *>(d));
        return true;
      }
      case BLOBMSG_TYPE_INT8:
        if (len != 1)
          return malformed();
        if (typed_)
          out += d[0] ? "b:1" : "b:0";
        else
          out += d[0] ? "true" : "false";
        return true;
      case BLOBMSG_TYPE_INT16:
        if (len != 2)
          return malformed();
        return scalar("i16:", load_be<int16_t>(d));
      case BLOBMSG_TYPE_INT32:
        if (len != 4)
          return malformed();
        // Read as signed: 0xffffffff prints as -1.
        return scalar("i32:", load_be<int32_t>(d));
      case BLOBMSG_TYPE_INT64:
        if (len != 8)
          return malformed();
        return scalar("i64:", load_be<int64_t>(d));
      case BLOBMSG_TYPE_DOUBLE: {
        if (len != 8)
          return malformed();
        // Byte order is swapped on the integer; only then are the bits copied into a double.
        uint64_t bits = load_be<uint64_t>(d);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return scalar("d:", v);
      }
      default: return malformed();
    }
  }

  template <typename T>
  bool scalar(const char *mark, T v) {
    if (typed_)
      out += mark;
    append_number(out, v);
    return true;
  }

  bool typed_;
};

std::string render(const blob_attr *msg, bool typed) {
  if (!msg)
    return "null";
  Attr root;
  const auto *p = reinterpret_cast<const uint8_t *>(msg);
  // The root's own length bounds everything; its padding may be absent.
  uint32_t id_len;
  std::memcpy(&id_len, p, sizeof id_len);
  size_t raw = be32toh(id_len) & BLOB_ATTR_LEN_MASK;
  // Passing the aligned length lets a root without trailing padding through: with raw 9, attr_at
  // sees 12 bytes, yet root.len is 5, so nothing past the root's own length is read. The caller
  // must supply as many bytes as the header claims.
  if (raw < sizeof(blob_attr) || !attr_at(p, align4(raw), root))
    return "<malformed>";
  Renderer r(typed);
  r.members(root.payload, root.len, true, 0);
  return std::move(r.out);
}

}  // namespace

std::string compact_json(const blob_attr *msg) {
  return render(msg, false);
}

std::string typed_json(const blob_attr *msg) {
  return render(msg, true);
}

}  // namespace kiv::test

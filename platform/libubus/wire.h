// The frames between a bus client and the daemon, shared by libubus and
// ubusd.
//
// A frame is a 16-byte header and then `len` bytes of attributes. Each
// attribute is an 8-byte header {id, len} and len bytes of value, padded
// with zeros to 4 bytes. All integers are in host order: both ends are on
// one machine. A data or signature attribute carries one blob attribute,
// header included, that the daemon never reads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>

#include <libubus.h>

namespace ubus_wire {

// A frame with this flag has one file descriptor riding along, sent as
// SCM_RIGHTS no later than the frame's first byte. Descriptors pair with
// flagged frames in order.
constexpr uint8_t flag_fd = 1;

// Descriptors one read may bring.
constexpr int max_fds_per_read = 8;

struct hdr {
  uint32_t len;   // attribute bytes after the header
  uint8_t type;   // enum ubus_msg_type
  uint8_t flags;  // flag_fd
  uint16_t reserved;
  uint32_t seq;   // the caller's request number
  uint32_t peer;  // to the daemon: the addressee; from it: the other end
};
static_assert(sizeof(hdr) == 16, "frame header is 16 bytes");

struct attr_hdr {
  uint32_t id;
  uint32_t len;
};

constexpr uint32_t pad4(uint32_t n) {
  return (n + 3u) & ~3u;
}

// The largest message is a build setting of the bus (KIV_BUS_MAX_MSGLEN),
// shared by the daemon, the library and the plugin; no installed header
// carries it. As on the platform, it bounds the blob after the 8-byte
// header.
#ifndef KIV_BUS_MAX_MSGLEN
#error "KIV_BUS_MAX_MSGLEN: the bus's largest message, set by the build"
#endif
constexpr uint32_t max_msglen = KIV_BUS_MAX_MSGLEN;
static_assert(max_msglen > 4096 && max_msglen <= (1u << 24),
              "a message limit the blob length can carry");
// This format spends more on a frame than the platform's (attribute
// headers of 8 bytes, not 4; a nested message keeps its own header): the
// reader takes up to this much, and ubusd then holds each frame to the
// platform's limit by what it would weigh there (platform_size).
constexpr uint32_t max_payload = max_msglen + 8 * __UBUS_ATTR_LAST;

// The attributes of one frame, by id; ptr is null for an absent one.
struct attrs {
  const uint8_t *ptr[__UBUS_ATTR_LAST];
  uint32_t len[__UBUS_ATTR_LAST];
};

inline bool attr_is_string(int id) {
  return id == UBUS_ATTR_OBJPATH || id == UBUS_ATTR_METHOD || id == UBUS_ATTR_TYPENAME;
}

inline bool attr_is_u32(int id) {
  return id == UBUS_ATTR_STATUS || id == UBUS_ATTR_OBJID || id == UBUS_ATTR_OBJTYPE;
}

// Splits a frame's payload into its attributes. False for anything but
// well-formed ones: a header or value running past the end, a missing
// pad, an unknown or repeated id, a string without its terminating nul,
// an integer of the wrong size.
inline bool parse(const uint8_t *p, uint32_t n, attrs *out) {
  memset(out, 0, sizeof(*out));
  uint32_t off = 0;
  while (off < n) {
    if (n - off < sizeof(attr_hdr))
      return false;
    attr_hdr ah;
    memcpy(&ah, p + off, sizeof(ah));
    off += sizeof(ah);
    if (ah.id == 0 || ah.id >= __UBUS_ATTR_LAST || out->ptr[ah.id])
      return false;
    if (ah.len > n - off || pad4(ah.len) > n - off)
      return false;
    const uint8_t *v = p + off;
    if (attr_is_string(ah.id) && (ah.len == 0 || v[ah.len - 1] != 0))
      return false;
    if (attr_is_u32(ah.id) && ah.len != 4)
      return false;
    out->ptr[ah.id] = v;
    out->len[ah.id] = ah.len;
    off += pad4(ah.len);
  }
  return true;
}

// What a frame's attributes would weigh after the platform's 8-byte
// header: its blob header, each attribute's 4-byte header and padded
// value, a nested message (data, signature) without its own header.
inline uint32_t platform_size(const attrs &a) {
  uint32_t size = 4;
  for (int id = 1; id < __UBUS_ATTR_LAST; id++) {
    if (!a.ptr[id])
      continue;
    size += 4 + pad4(a.len[id]);
    if ((id == UBUS_ATTR_DATA || id == UBUS_ATTR_SIGNATURE) && a.len[id] >= 4)
      size -= 4;
  }
  return size;
}

inline bool get_u32(const attrs &a, int id, uint32_t *v) {
  if (!a.ptr[id])
    return false;
  memcpy(v, a.ptr[id], sizeof(*v));
  return true;
}

inline const char *get_str(const attrs &a, int id) {
  return reinterpret_cast<const char *>(a.ptr[id]);
}

// One frame to send, as an iovec list pointing at the caller's values.
// Values must outlive send; the builder holds only headers and pads.
class builder {
 public:
  static constexpr int max_attrs = 8;

  builder(uint8_t type, uint32_t seq, uint32_t peer) {
    memset(&h_, 0, sizeof(h_));
    h_.type = type;
    h_.seq = seq;
    h_.peer = peer;
    iov_[0].iov_base = &h_;
    iov_[0].iov_len = sizeof(h_);
    niov_ = 1;
  }

  void add(uint32_t id, const void *value, uint32_t len) {
    if (nattr_ == max_attrs)
      __builtin_trap();  // a programming error: frames have few attributes
    attr_hdr *ah = &ah_[nattr_];
    uint32_t *u = &u32_[nattr_];
    nattr_++;
    ah->id = id;
    ah->len = len;
    push(ah, sizeof(*ah));
    if (!value && len == 4)
      value = u;
    push(value, len);
    if (pad4(len) != len)
      push(zero_, pad4(len) - len);
    h_.len += sizeof(*ah) + pad4(len);
  }

  void add_u32(uint32_t id, uint32_t v) {
    u32_[nattr_] = v;
    add(id, nullptr, 4);
  }

  void add_str(uint32_t id, const char *s) { add(id, s, static_cast<uint32_t>(strlen(s)) + 1); }

  uint32_t size() const { return sizeof(h_) + h_.len; }
  struct iovec *iov() {
    return iov_;
  }
  int niov() const { return niov_; }
  hdr &header() { return h_; }

 private:
  void push(const void *p, size_t n) {
    if (n == 0)
      return;
    iov_[niov_].iov_base = const_cast<void *>(p);
    iov_[niov_].iov_len = n;
    niov_++;
  }

  hdr h_;
  attr_hdr ah_[max_attrs];
  uint32_t u32_[max_attrs] = {};
  struct iovec iov_[1 + 3 * max_attrs];
  int niov_ = 0;
  int nattr_ = 0;
  const uint8_t zero_[4] = {0, 0, 0, 0};
};

}  // namespace ubus_wire

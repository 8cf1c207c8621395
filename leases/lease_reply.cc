#include "leases/lease_reply.h"

#include <arpa/inet.h>
#include <string.h>

#include "plugin/rpc.h"

// Lengths are known here, so strings go in as fields of that length:
// the same bytes as blobmsg_add_string, without measuring each text again.
namespace {

void lease_reply_string(struct blob_buf *buf, const char *name, const char *text, size_t len) {
  blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, text, static_cast<unsigned int>(len + 1));
}

}  // namespace

namespace {

// The text of address i of e into text: taken from the line where that
// is what inet_ntop writes (the line's text is not ended there), else
// written out.
const char *lease_reply_addr_text(const struct lease_entry *e, uint32_t i,
                                  char text[INET6_ADDRSTRLEN], size_t *len) {
  if (i < e->n_addr && e->addr_text[i]) {
    *len = e->addr_len[i];
    memcpy(text, e->addr_text[i], *len);
    text[*len] = '\0';
    return text;
  }
  union lease_addr a = lease_addr_of(e, i);
  *len = lease_addr_format(AF_INET6, &a, text);
  return text;
}

}  // namespace

void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e) {
  char first_buf[INET6_ADDRSTRLEN], text[INET6_ADDRSTRLEN];
  size_t first_len, len;
  const char *first = lease_reply_addr_text(e, 0, first_buf, &first_len);
  lease_reply_string(buf, "ip6addr", first, first_len);
  void *array = blobmsg_open_array(buf, "ip6addrs");
  if (e->n_addr > 0)  // slot 0 again, already written out
    lease_reply_string(buf, nullptr, first, first_len);
  for (uint32_t i = 1; i < e->n_addr; i++) {
    const char *t = lease_reply_addr_text(e, i, text, &len);
    lease_reply_string(buf, nullptr, t, len);
  }
  blobmsg_close_array(buf, array);
}

void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e) {
  static constexpr uint8_t no_mac[6] = {};
  if (memcmp(e->mac, no_mac, sizeof(no_mac)))
    lease_reply_string(buf, "macaddr", format_mac(e->mac), 17);  // always six pairs and five colons
}

// ---- one getDHCPLeases entry, written whole ----
//
// The entry's table is laid out as blobmsg lays it out (a 4-byte
// big-endian id and length, a padded name header, the payload, zero
// padding to 4 bytes) straight into room that blob_new makes for the
// largest entry, and the parent's length is then set to take what the
// entry used: nine blobmsg calls a lease cost more than the rest of its
// reply, and a copy from a local buffer half as much again.

namespace {

// The blobmsg header of a key: its length, the name and a NUL, padded.
struct lease_key {
  uint8_t bytes[16];
  uint32_t len;
};

constexpr lease_key lease_key_of(const char *name) {
  lease_key k = {};
  uint32_t n = 0;
  while (name[n])
    n++;
  k.bytes[0] = static_cast<uint8_t>(n >> 8);
  k.bytes[1] = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++)
    k.bytes[2 + i] = static_cast<uint8_t>(name[i]);
  k.len = (2 + n + 1 + BLOB_ATTR_ALIGN - 1) & ~static_cast<uint32_t>(BLOB_ATTR_ALIGN - 1);
  return k;
}

constexpr lease_key lease_key_none = lease_key_of(""), lease_key_expires = lease_key_of("expires"),
                    lease_key_hostname = lease_key_of("hostname"),
                    lease_key_macaddr = lease_key_of("macaddr"),
                    lease_key_duid = lease_key_of("duid"),
                    lease_key_ipaddr = lease_key_of("ipaddr"),
                    lease_key_ip6addr = lease_key_of("ip6addr"),
                    lease_key_ip6addrs = lease_key_of("ip6addrs");

// The largest entry but for its host name and DUID: the table's header,
// "expires", the keys of the strings with their NULs and padding, the MAC,
// "ip6addr" and ten addresses; and the bytes that the writers below store
// past an end.
constexpr size_t lease_entry_fixed =
    8 + 20 + 2 * (4 + 12 + 4) + 36 + (4 + 12 + 40) + (4 + 12) + 10 * (4 + 4 + 40) + 32;

struct lease_blob {
  uint8_t *p;
};

void lease_blob_id(uint8_t *at, int type, size_t len) {
  uint32_t id_len = htonl(BLOB_ATTR_EXTENDED | (static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT) |
                          static_cast<uint32_t>(len));
  memcpy(at, &id_len, sizeof(id_len));
}

// Starts a field: id placeholder and name; returns where its payload goes.
inline __attribute__((always_inline)) uint8_t *lease_blob_start(struct lease_blob *b,
                                                                const lease_key &k) {
  memcpy(b->p + 4, k.bytes, sizeof(k.bytes));  // the room past a short name is written over later
  return b->p + 4 + k.len;
}

// Ends the field that started at b->p with its payload ending at end,
// where its padding has been written already.
inline __attribute__((always_inline)) void lease_blob_end_padded(struct lease_blob *b, int type,
                                                                 uint8_t *end) {
  size_t len = static_cast<size_t>(end - b->p);
  lease_blob_id(b->p, type, len);
  b->p += (len + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1);
}

// The buffer has room past any field: padding is one store, not a call.
constexpr uint8_t lease_zero_pad[BLOB_ATTR_ALIGN] = {};

// The same where the padding is still to write.
inline __attribute__((always_inline)) void lease_blob_end(struct lease_blob *b, int type,
                                                          uint8_t *end) {
  memcpy(end, lease_zero_pad, sizeof(lease_zero_pad));
  lease_blob_end_padded(b, type, end);
}

// A text of len characters, copied with reads inside those characters
// only (two that overlap, for a short one): the NUL after a text of the
// line was stored just now, and a read across it would wait for it.
inline __attribute__((always_inline)) void lease_blob_text(struct lease_blob *b, const lease_key &k,
                                                           const char *text, size_t len) {
  uint8_t *at = lease_blob_start(b, k);
  // names and addresses mostly take 8 to 31 characters: those first
  if (len < 16) {
    if (len >= 8) {
      memcpy(at, text, 8);
      memcpy(at + len - 8, text + len - 8, 8);
    } else if (len >= 4) {
      memcpy(at, text, 4);
      memcpy(at + len - 4, text + len - 4, 4);
    } else {
      for (size_t i = 0; i < len; i++)
        at[i] = static_cast<uint8_t>(text[i]);
    }
  } else if (len < 32) {
    memcpy(at, text, 16);
    memcpy(at + len - 16, text + len - 16, 16);
  } else {
    memcpy(at, text, len);
  }
  memcpy(at + len, lease_zero_pad, sizeof(lease_zero_pad));  // the NUL and the padding
  lease_blob_end_padded(b, BLOBMSG_TYPE_STRING, at + len + 1);
}

inline __attribute__((always_inline)) void lease_blob_mac(struct lease_blob *b,
                                                          const uint8_t mac[6]) {
  uint8_t *at = lease_blob_start(b, lease_key_macaddr);
  format_mac_at(reinterpret_cast<char *>(at), mac);
  lease_blob_end(b, BLOBMSG_TYPE_STRING, at + 18);
}

// The text of address i of e: as the line wrote it where that is the
// text inet_ntop writes, else written out. Also goes to *text when asked.
inline __attribute__((always_inline)) size_t lease_blob_addr(struct lease_blob *b,
                                                             const lease_key &k,
                                                             const struct lease_entry *e,
                                                             uint32_t i,
                                                             const char **text = nullptr) {
  if (const char *known = i < e->n_addr ? e->addr_text[i] : nullptr) {
    if (text)
      *text = known;
    lease_blob_text(b, k, known, e->addr_len[i]);
    return e->addr_len[i];
  }
  uint8_t *at = lease_blob_start(b, k);
  union lease_addr a = lease_addr_of(e, i);
  size_t len = lease_addr_format(e->af, &a, reinterpret_cast<char *>(at));
  if (text)
    *text = reinterpret_cast<const char *>(at);
  lease_blob_end(b, BLOBMSG_TYPE_STRING, at + len + 1);
  return len;
}

// The entry at out, which has room for lease_entry_fixed bytes and the lengths
// of its host name and DUID; returns its length with padding.
inline __attribute__((always_inline)) size_t lease_entry_write(uint8_t *out,
                                                               const struct lease_entry *e,
                                                               size_t host_len, size_t duid_len) {
  struct lease_blob b = {out};
  uint8_t *table = b.p;
  b.p = lease_blob_start(&b, lease_key_none);

  if (e->expires == -1) {
    uint8_t *at = lease_blob_start(&b, lease_key_expires);
    *at = 0;  // false: the lease has no end
    lease_blob_end(&b, BLOBMSG_TYPE_INT8, at + 1);
  } else {
    uint8_t *at = lease_blob_start(&b, lease_key_expires);
    uint32_t v = htonl(static_cast<uint32_t>(e->expires));
    memcpy(at, &v, sizeof(v));
    lease_blob_end(&b, BLOBMSG_TYPE_INT32, at + sizeof(v));
  }
  if (e->hostname)
    lease_blob_text(&b, lease_key_hostname, e->hostname, host_len);
  static constexpr uint8_t no_mac[6] = {};
  if (memcmp(e->mac, no_mac, sizeof(no_mac)))
    lease_blob_mac(&b, e->mac);
  if (e->duid)
    lease_blob_text(&b, lease_key_duid, e->duid, duid_len);
  if (e->af == AF_INET6) {
    const char *first;
    size_t first_len = lease_blob_addr(&b, lease_key_ip6addr, e, 0, &first);
    uint8_t *array = b.p;
    b.p = lease_blob_start(&b, lease_key_ip6addrs);
    if (e->n_addr > 0)  // slot 0 again, already written out
      lease_blob_text(&b, lease_key_none, first, first_len);
    for (uint32_t i = 1; i < e->n_addr; i++)
      lease_blob_addr(&b, lease_key_none, e, i);
    uint8_t *end = b.p;
    b.p = array;
    lease_blob_end(&b, BLOBMSG_TYPE_ARRAY, end);
  } else {
    lease_blob_addr(&b, lease_key_ipaddr, e, 0);
  }

  uint8_t *end = b.p;
  b.p = table;
  lease_blob_end(&b, BLOBMSG_TYPE_TABLE, end);
  return static_cast<size_t>(b.p - table);
}

}  // namespace

namespace {

// Room for the entry of e: the largest entry of its texts.
inline __attribute__((always_inline)) size_t lease_entry_room(const struct lease_entry *e,
                                                              size_t *host_len, size_t *duid_len) {
  *host_len = !e->hostname ? 0 : e->hostname_len ? e->hostname_len : strlen(e->hostname);
  *duid_len = !e->duid ? 0 : e->duid_len ? e->duid_len : strlen(e->duid);
  return lease_entry_fixed + *host_len + *duid_len;
}

// The entry alone: room made for the largest entry of its texts, then the
// parent's length cut back to what it took.
void lease_reply_entry_alone(struct blob_buf *buf, const struct lease_entry *e) {
  if (!buf->head)
    return;
  size_t host_len, duid_len, room = lease_entry_room(e, &host_len, &duid_len);
  size_t before = blob_pad_len(buf->head);
  if (struct blob_attr *at = blob_new(buf, BLOBMSG_TYPE_TABLE, static_cast<int>(room))) {
    size_t len = lease_entry_write(reinterpret_cast<uint8_t *>(at), e, host_len, duid_len);
    blob_set_raw_len(buf->head, static_cast<unsigned int>(before + len));
    return;
  }
  // near the largest message there may be room for this entry only; a
  // lease's texts lie in its line
  alignas(4) uint8_t local[lease_entry_fixed + lease_line_size];
  if (room > sizeof(local))
    return;
  size_t len = lease_entry_write(local, e, host_len, duid_len);
  blob_put_raw(buf, local, static_cast<unsigned int>(len));
}

// Room a window asks for at a time: some hundred entries.
constexpr size_t lease_window_size = 32 * 1024;

}  // namespace

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  lease_reply_entry_alone(buf, e);
}

void lease_window_close(struct lease_window *w) {
  if (w->at)
    blob_set_raw_len(w->buf->head,
                     static_cast<unsigned int>(w->at - reinterpret_cast<uint8_t *>(w->buf->head)));
  w->at = w->end = nullptr;
}

void lease_window_entry(struct lease_window *w, const struct lease_entry *e) {
  size_t host_len, duid_len, room = lease_entry_room(e, &host_len, &duid_len);
  if (static_cast<size_t>(w->end - w->at) < room) {
    lease_window_close(w);
    struct blob_buf *buf = w->buf;
    if (!buf->head)
      return;
    // no more than a message can carry: a window must not be what fails
    // the answer
    size_t used = static_cast<size_t>(reinterpret_cast<uint8_t *>(blob_next(buf->head)) -
                                      static_cast<uint8_t *>(buf->buf));
    size_t size = lease_window_size, cap = KIV_BUS_MAX_MSGLEN - sizeof(struct blob_attr);
    if (used + size > cap)
      size = used < cap ? cap - used : 0;
    struct blob_attr *at =
        size >= room ? blob_new(buf, BLOBMSG_TYPE_TABLE, static_cast<int>(size)) : nullptr;
    if (!at) {
      lease_reply_entry_alone(buf, e);
      return;
    }
    w->at = reinterpret_cast<uint8_t *>(at);
    w->end = w->at + size;
  }
  w->at += lease_entry_write(w->at, e, host_len, duid_len);
}

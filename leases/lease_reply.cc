/*
 * Writes the fields of a lease into a blobmsg buffer. The helpers in the unnamed namespace report
 * whether the buffer took each field. The two short exported functions drop that result, while
 * lease_reply_dhcp_entry collects it with &= and, after one failed add, cuts the buffer back to
 * the length it had before the entry.
 */
#include "leases/lease_reply.h"

#include <string.h>

#include "plugin/addr_text.h"
#include "plugin/rpc.h"

namespace {

bool lease_reply_has_mac(const struct lease_entry *e) {
  static constexpr uint8_t no_mac[6] = {};
  return memcmp(e->mac, no_mac, sizeof(no_mac)) != 0;
}

// Each add reports whether buf took it: an entry is rolled back as a whole.
// A text of known length goes in as blobmsg_add_string puts it, unmeasured.
bool lease_reply_text(struct blob_buf *buf, const char *name, const char *text, size_t len) {
  // A blobmsg string includes its terminating NUL, so text[len] must be that NUL: a MAC text of 17
  // characters goes in as 18 bytes.
  return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, text,
                           static_cast<unsigned int>(len + 1)) == 0;
}

bool lease_reply_string(struct blob_buf *buf, const char *name, const char *text) {
  return lease_reply_text(buf, name, text, strlen(text));
}

bool lease_reply_addr(struct blob_buf *buf, const char *name, const struct lease_entry *e,
                      const union lease_addr *a) {
  char text[INET6_ADDRSTRLEN];
  return lease_reply_text(buf, name, text, addr_text_format(e->af, a, text));
}

bool lease_reply_addrs6_of(struct blob_buf *buf, const struct lease_entry *e) {
  bool ok = lease_reply_addr(buf, "ip6addr", e, &e->addr[0]);
  void *array = blobmsg_open_array(buf, "ip6addrs");
  if (!array)
    return false;
  for (uint32_t i = 0; i < e->n_addr; i++)
    ok &= lease_reply_addr(buf, nullptr, e, &e->addr[i]);
  // Closed even after a failed add, because this puts buf->head back on the enclosing table, which
  // the caller closes next.
  blobmsg_close_array(buf, array);
  return ok;
}

bool lease_reply_mac_of(struct blob_buf *buf, const struct lease_entry *e) {
  return !lease_reply_has_mac(e) || lease_reply_text(buf, "macaddr", format_mac(e->mac), 17);
}

}  // namespace

void lease_reply_addrs6(struct blob_buf *buf, const struct lease_entry *e) {
  lease_reply_addrs6_of(buf, e);
}

void lease_reply_mac(struct blob_buf *buf, const struct lease_entry *e) {
  lease_reply_mac_of(buf, e);
}

void lease_reply_dhcp_entry(struct blob_buf *buf, const struct lease_entry *e) {
  if (!buf->head)
    return;
  // Taken before the table is opened, so that setting it again at the end removes the table
  // together with whatever fields it did get.
  unsigned int parent_len = blob_raw_len(buf->head);
  void *table = blobmsg_open_table(buf, nullptr);
  if (!table)
    return;
  // The field's type depends on the value: -1 gives a boolean, 3600 gives the 32-bit number 3600.
  bool ok = e->expires == -1
                ? blobmsg_add_u8(buf, "expires", 0) == 0  // false: no end
                : blobmsg_add_u32(buf, "expires", static_cast<uint32_t>(e->expires)) == 0;
  if (e->hostname)
    ok &= lease_reply_string(buf, "hostname", e->hostname);
  ok &= lease_reply_mac_of(buf, e);
  if (e->duid)
    ok &= lease_reply_string(buf, "duid", e->duid);
  if (e->af == AF_INET6)
    ok &= lease_reply_addrs6_of(buf, e);
  else
    ok &= lease_reply_addr(buf, "ipaddr", e, &e->addr[0]);
  blobmsg_close_table(buf, table);  // buf->head is the parent again
  if (!ok)
    blob_set_raw_len(buf->head, parent_len);
}

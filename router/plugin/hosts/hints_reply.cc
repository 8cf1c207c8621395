// The answer of getHostHints: one table per host in MAC order, and the end
// of the host table.
#include <stdlib.h>

#include "core/addr_text.h"
#include "hosts/hints.h"

namespace {

void host_hint_write(struct blob_buf *buf, const struct host_hint *hint) {
  char text[INET6_ADDRSTRLEN];
  void *entry = blobmsg_open_table(buf, static_cast<const char *>(hint->node.key));
  if (!host_hint_addr_zero(&hint->ipv4, sizeof(hint->ipv4))) {
    addr_text_format(AF_INET, &hint->ipv4, text);
    blobmsg_add_string(buf, "ipv4", text);
  }
  if (!host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6))) {
    addr_text_format(AF_INET6, &hint->ipv6, text);
    blobmsg_add_string(buf, "ipv6", text);
  }
  if (hint->name)
    blobmsg_add_string(buf, "name", hint->name);
  blobmsg_close_table(buf, entry);
}

}  // namespace

void host_hints_write(struct host_hints *hh) {
  struct host_hint *hint, *next;
  avl_for_each_element_safe(&hh->hints, hint, node, next) {
    // A table that outgrew the bus is released unanswered.
    if (!hh->hints_full)
      host_hint_write(&hh->rq.buf, hint);
    free(hint->name);
    free(hint);  // the key lives in the same block
  }
  // Every record is gone; start the table afresh rather than unlink each.
  host_hints_init(hh);
}

void host_hints_finish(struct host_hints *hh) {
  int status = hh->hints_full ? UBUS_STATUS_UNKNOWN_ERROR : UBUS_STATUS_OK;
  host_hints_write(hh);
  rpc_request_finish(&hh->rq, status);
}

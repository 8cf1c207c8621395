// Names through network.rrdns: one "lookup" call carrying one address per
// host, and the names of its answer matched to hosts by address bytes.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/addr_text.h"
#include "hosts/hints.h"

namespace {

constexpr const char *rrdns_object = "network.rrdns";
constexpr const char *rrdns_method = "lookup";
constexpr uint32_t rrdns_timeout_ms = 250;  // the resolver's own budget

// One address of one record; `order` is the record's place in the table,
// so that of several records sharing an address the lowest MAC is found.
struct hint_addr {
  uint8_t addr[16];
  uint32_t order;
  struct host_hint *hint;
};

bool hint_addr_less(const struct hint_addr &a, const struct hint_addr &b) {
  int c = memcmp(a.addr, b.addr, sizeof(a.addr));
  return c ? c < 0 : a.order < b.order;
}

// The records by address, one sorted array per family, so that a large
// answer costs n log n rather than a walk of the table per entry.
struct hint_index {
  struct hint_addr *v4, *v6;
  uint32_t n4, n6;
  bool built, usable;
};

void hint_index_build(struct hint_index *index, struct host_hints *hh) {
  index->built = true;
  uint32_t count = 0;
  struct host_hint *hint;
  avl_for_each_element(&hh->hints, hint, node)
    count++;
  index->v4 = static_cast<struct hint_addr *>(calloc(count ? count : 1, sizeof(struct hint_addr)));
  index->v6 = static_cast<struct hint_addr *>(calloc(count ? count : 1, sizeof(struct hint_addr)));
  if (!index->v4 || !index->v6)
    return;  // not usable: lookups walk the table instead
  uint32_t order = 0;
  avl_for_each_element(&hh->hints, hint, node) {
    if (!host_hint_addr_zero(&hint->ipv4, sizeof(hint->ipv4))) {
      struct hint_addr *a = &index->v4[index->n4++];
      memcpy(a->addr, &hint->ipv4, sizeof(hint->ipv4));
      a->order = order;
      a->hint = hint;
    }
    if (!host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6))) {
      struct hint_addr *a = &index->v6[index->n6++];
      memcpy(a->addr, &hint->ipv6, sizeof(hint->ipv6));
      a->order = order;
      a->hint = hint;
    }
    order++;
  }
  std::sort(index->v4, index->v4 + index->n4, hint_addr_less);
  std::sort(index->v6, index->v6 + index->n6, hint_addr_less);
  index->usable = true;
}

void hint_index_free(struct hint_index *index) {
  free(index->v4);
  free(index->v6);
}

struct host_hint *hint_index_find(struct hint_index *index, struct host_hints *hh, int af,
                                  const void *addr) {
  size_t len = af == AF_INET ? 4 : 16;
  if (index->usable) {
    struct hint_addr key = {};
    memcpy(key.addr, addr, len);
    struct hint_addr *begin = af == AF_INET ? index->v4 : index->v6;
    struct hint_addr *end = begin + (af == AF_INET ? index->n4 : index->n6);
    struct hint_addr *found = std::lower_bound(begin, end, key, hint_addr_less);
    if (found != end && !memcmp(found->addr, key.addr, sizeof(key.addr)))
      return found->hint;
    return nullptr;
  }
  struct host_hint *hint;
  avl_for_each_element(&hh->hints, hint, node) {
    const void *own = af == AF_INET ? static_cast<const void *>(&hint->ipv4) : &hint->ipv6;
    if (!memcmp(own, addr, len))
      return hint;
  }
  return nullptr;
}

}  // namespace

bool host_hints_lookup_args(struct host_hints *hh, struct blob_buf *args) {
  blob_buf_init(args, 0);
  void *addrs = blobmsg_open_array(args, "addrs");
  uint32_t count = 0;
  char text[INET6_ADDRSTRLEN];
  struct host_hint *hint;
  avl_for_each_element(&hh->hints, hint, node) {
    // IPv4 is preferred: one address per host.
    if (!host_hint_addr_zero(&hint->ipv4, sizeof(hint->ipv4)))
      addr_text_format(AF_INET, &hint->ipv4, text);
    else if (!host_hint_addr_zero(&hint->ipv6, sizeof(hint->ipv6)))
      addr_text_format(AF_INET6, &hint->ipv6, text);
    else
      continue;
    blobmsg_add_string(args, nullptr, text);
    count++;
  }
  blobmsg_close_array(args, addrs);
  if (!count)
    return false;
  blobmsg_add_u32(args, "timeout", rrdns_timeout_ms);
  blobmsg_add_u32(args, "limit", count);
  return true;
}

namespace {

void rrdns_lookup_cb(struct ubus_request *request, int, struct blob_attr *msg) {
  auto *hh = static_cast<struct host_hints *>(request->priv);
  host_hints_apply_names(hh, msg);
  host_hints_finish(hh);
}

}  // namespace

void host_hints_resolve(struct host_hints *hh) {
  struct blob_buf args = {};
  // Nothing to look up, or no resolver to ask: answer with the local names.
  if (!host_hints_lookup_args(hh, &args) ||
      !upstream_call_invoke(hh->rq.ctx, rrdns_object, rrdns_method, &args, rrdns_lookup_cb, hh))
    host_hints_finish(hh);
  blob_buf_free(&args);
}

void host_hints_apply_names(struct host_hints *hh, struct blob_attr *msg) {
  if (!msg)
    return;
  struct hint_index index = {};
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, msg, rem) {
    // The answer comes from another process: an entry whose name or string
    // is not terminated inside it is passed over.
    if (blobmsg_type(cur) != BLOBMSG_TYPE_STRING || !blobmsg_check_attr(cur, true))
      continue;
    uint8_t addr[16];
    int af;
    if (addr_text_parse(AF_INET6, blobmsg_name(cur), addr))
      af = AF_INET6;
    else if (addr_text_parse(AF_INET, blobmsg_name(cur), addr))
      af = AF_INET;
    else
      continue;
    // An all-zero address is no address: it names no host.
    if (host_hint_addr_zero(addr, af == AF_INET ? 4 : 16))
      continue;
    if (!index.built)
      hint_index_build(&index, hh);
    struct host_hint *hint = hint_index_find(&index, hh, af, addr);
    if (hint)
      host_hint_replace_name(hint, blobmsg_get_string(cur));
  }
  hint_index_free(&index);
}

// The room of a table laid out whole: on the stack for a device's table,
// on the heap for the few that outgrow it (a bridge of many ports, a
// device of many addresses).
#include "netdev/table_layout.h"

#include <limits.h>
#include <stdlib.h>

#include "core/rpc.h"

void table_layout_init(struct table_layout *l) {
  l->bytes = l->local;
  l->len = 0;
  l->cap = sizeof(l->local);
  l->failed = false;
}

void table_layout_free(struct table_layout *l) {
  if (l->bytes != l->local)
    free(l->bytes);
  table_layout_init(l);
}

bool table_layout_grow(struct table_layout *l, size_t more) {
  if (l->failed)
    return false;
  size_t cap = l->cap * 2;
  while (cap - l->len < more && cap <= reply_max_len)
    cap *= 2;
  // no answer is larger than one bus message
  uint8_t *grown =
      cap <= reply_max_len && cap - l->len >= more ? static_cast<uint8_t *>(malloc(cap)) : nullptr;
  if (!grown) {
    l->failed = true;
    return false;
  }
  memcpy(grown, l->bytes, l->len);
  if (l->bytes != l->local)
    free(l->bytes);
  l->bytes = grown;
  l->cap = cap;
  return true;
}

void table_layout_put(struct table_layout *l, struct blob_buf *buf) {
  if (l->failed) {
    reply_grow(buf, INT_MAX);  // fails, and marks the answer as not fitting
    return;
  }
  if (l->len)
    blob_put_raw(buf, l->bytes, static_cast<unsigned int>(l->len));
}

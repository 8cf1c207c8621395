// /etc/ethers as the plugin reads it: every record keyed by a MAC text of
// 17 characters, and the answer well formed.
#include <stdio.h>

#include "tests/harness/fuzz.h"
extern "C" {
#include <libubox/blobmsg_json.h>
}
#include "hosts/hints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!size)
    return 0;
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!in)
    return 0;
  auto *dr = static_cast<struct host_hints *>(calloc(1, sizeof(struct host_hints)));
  blob_buf_init(&dr->rq.buf, 0);
  host_hints_init(dr);
  hints_from_ethers_stream(dr, in);
  fclose(in);

  struct host_hint *hint;
  avl_for_each_element(&dr->hints, hint, node) {
    fuzz_check(strlen(static_cast<const char *>(hint->node.key)) == 17, "key length");
    fuzz_check(!hint->name || *hint->name, "names are words");
  }
  host_hints_write(dr);
  char *json = blobmsg_format_json(dr->rq.buf.head, true);
  fuzz_check(json != nullptr, "answer well formed");
  free(json);
  blob_buf_free(&dr->rq.buf);
  free(dr);
  return 0;
}

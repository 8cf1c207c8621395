// Route netlink neighbour messages as the dump's receive loop hands them
// to neighbour_cb: one after the other while each fits what is left.
#include <linux/netlink.h>

#include "hosts/hints.h"
#include "tests/harness/fuzz.h"

extern "C" {
#include <netlink/msg.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint32_t> words(size / 4 + 1);
  memcpy(words.data(), data, size);
  auto *dr = static_cast<struct host_hints *>(calloc(1, sizeof(struct host_hints)));
  blob_buf_init(&dr->rq.buf, 0);
  host_hints_init(dr);

  auto *hdr = reinterpret_cast<struct nlmsghdr *>(words.data());
  int rem = static_cast<int>(size);
  for (; nlmsg_ok(hdr, rem); hdr = nlmsg_next(hdr, &rem)) {
    struct nl_msg *msg = nlmsg_convert(hdr);
    if (!msg)
      break;
    neighbour_cb(msg, dr);
    fuzz_check(dr->pending == 0 || dr->pending == 1, "pending flag");
    nlmsg_free(msg);
  }
  struct host_hint *hint;
  avl_for_each_element(&dr->hints, hint, node)
    fuzz_check(strlen(static_cast<const char *>(hint->node.key)) == 17, "key length");
  host_hints_write(dr);
  blob_buf_free(&dr->rq.buf);
  free(dr);
  return 0;
}

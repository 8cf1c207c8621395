// The arguments of a call, parsed as getDHCPLeases parses them: with its
// published policy, then "family" read as a 32-bit number.
#include "tests/harness/fuzz.h"
#include "core/rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_blob msg(data, size);
  if (!msg.get())
    return 0;
  struct blob_attr *tb[1] = {};
  blobmsg_parse(rpc_dhcp_leases_policy, 1, tb, blob_data(msg.get()), blob_len(msg.get()));
  if (tb[0]) {
    fuzz_check(blobmsg_type(tb[0]) == BLOBMSG_TYPE_INT32, "policy type");
    volatile uint32_t family = blobmsg_get_u32(tb[0]);
    (void)family;
  }
  return 0;
}

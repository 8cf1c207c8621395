// libFuzzer target for the lease answers: the first byte picks the file
// format, the rest is the file. Every record the reader gives must come
// out of lease_reply_dhcp_entry (and, for an IPv6 lease with a DUID,
// lease_reply_duid_entry) as blobmsg calls write it, byte for byte, with
// its texts in memory of their exact size and the answer's memory ending
// anywhere.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/rpc.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"
#include "tests/harness/fuzz.h"
#include "tests/plugin/leases/reply_by_calls.h"

namespace {

// Each text of e in a block of its own exact size, held in `held`: a read
// past one shows under ASan.
struct lease_entry held_copy(const struct lease_entry *e, std::vector<std::vector<char>> *held) {
  auto hold = [held](const char *text, size_t len) {
    held->emplace_back(text, text + len);
    held->back().push_back('\0');
    return held->back().data();
  };
  struct lease_entry c = *e;
  held->clear();
  held->reserve(2 + lease_max_addrs);
  if (e->hostname)
    c.hostname = hold(e->hostname, e->hostname_len);
  if (e->duid)
    c.duid = hold(e->duid, e->duid_len);
  for (uint32_t i = 0; i < lease_max_addrs; i++)
    if (e->addr_text[i])
      c.addr_text[i] = hold(e->addr_text[i], e->addr_text_len[i]);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  bool failed = false;
  struct lease_stream s;
  lease_stream_init(&s, &failed);
  FILE *fp = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
  if (!fp || !lease_file_add_stream(&s, fp, data[0] & 1))
    return 0;
  s.now = 1700000000;
  // The library's growth: by what is missing, so that an entry's room is
  // now there, now not; both buffers kept across the file's entries.
  struct blob_buf by_calls = {}, by_entry = {};
  blob_buf_init(&by_calls, 0);
  blob_buf_init(&by_entry, 0);
  std::vector<std::vector<char>> held;
  while (const struct lease_entry *e = lease_next(&s)) {
    struct lease_entry c = held_copy(e, &held);
    lease_ref::dhcp_entry(&by_calls, &c);
    lease_reply_dhcp_entry(&by_entry, &c);
    if (c.af == AF_INET6 && c.duid) {
      lease_ref::duid_entry(&by_calls, &c);
      lease_reply_duid_entry(&by_entry, &c);
    }
    fuzz_check(blob_raw_len(by_calls.head) == blob_raw_len(by_entry.head), "answer length");
    fuzz_check(!memcmp(by_calls.head, by_entry.head, blob_raw_len(by_calls.head)), "answer bytes");
  }
  lease_close(&s);
  blob_buf_free(&by_calls);
  blob_buf_free(&by_entry);
  return 0;
}

// A host table outside any bus request: a call's record with an empty
// table and answer, written out and released at the end.
#pragma once

#include <netinet/ether.h>

#include <string>

#include "harness.h"
#include "hosts/hints.h"

namespace hosts_test {

struct HintTable {
  struct host_hints dr = {};

  HintTable() {
    rpc_request_init(&dr.rq, nullptr, nullptr, nullptr);
    host_hints_init(&dr);
  }
  ~HintTable() {
    host_hints_write(&dr);
    blob_buf_free(&dr.rq.buf);
  }
  HintTable(const HintTable &) = delete;
  HintTable &operator=(const HintTable &) = delete;

  struct host_hint *get(const char *mac) {
    return host_hint_get(&dr, reinterpret_cast<const uint8_t *>(ether_aton(mac)));
  }

  // Writes the table as the method's answer and empties it.
  std::string reply() {
    blob_buf_init(&dr.rq.buf, 0);
    host_hints_write(&dr);
    return kiv::test::typed_json(dr.rq.buf.head);
  }
};

}  // namespace hosts_test

// Shared by the fuzz targets: a failed check aborts, so that libFuzzer
// keeps the input; outside input as the bus hands it to a reader.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
}

inline void fuzz_check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "fuzz: check failed: %s\n", what);
    abort();
  }
}

// The bytes as one blob attribute, the way a bus message delivers it:
// 4-byte aligned, its header's length inside the bytes. Anything else
// never reaches a reader; get() is then nullptr.
class fuzz_blob {
 public:
  fuzz_blob(const uint8_t *data, size_t size) : words_((size + 3) / 4 + 1) {
    memcpy(words_.data(), data, size);
    auto *attr = reinterpret_cast<struct blob_attr *>(words_.data());
    if (size >= sizeof(struct blob_attr) && blob_raw_len(attr) >= sizeof(struct blob_attr) &&
        blob_raw_len(attr) <= size)
      attr_ = attr;
  }
  struct blob_attr *get() const {
    return attr_;
  }

 private:
  std::vector<uint32_t> words_;
  struct blob_attr *attr_ = nullptr;
};

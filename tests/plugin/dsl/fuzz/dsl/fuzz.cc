// The DSL script's output, cut into lines as the plugin reads its pipe:
// the fields must be exactly what reading the same output with fgets into
// the 128-character buffer gives (dsl_reference.cc), however the reads
// fall.
#include <string.h>

#include "dsl/dsl.h"
#include "tests/harness/fuzz.h"
#include "tests/plugin/dsl/dsl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte says where the first read ends, the rest is the output.
  size_t split = data[0];
  data++, size--;
  if (split > size)
    split = size;

  struct blob_buf want = {}, got = {};
  blob_buf_init(&want, 0);
  blob_buf_init(&got, 0);
  const char *text = reinterpret_cast<const char *>(data);
  dsl_reference_fields(text, size, &want);

  struct dsl_lines lines = {};
  bool fits = dsl_feed(&lines, text, split, &got) &&
              dsl_feed(&lines, text + split, size - split, &got) && dsl_feed_end(&lines, &got);
  fuzz_check(fits, "a short output fits one message");
  fuzz_check(blob_raw_len(want.head) == blob_raw_len(got.head) &&
                 !memcmp(want.head, got.head, blob_raw_len(got.head)),
             "fields differ from fgets");
  blob_buf_free(&want);
  blob_buf_free(&got);
  return 0;
}

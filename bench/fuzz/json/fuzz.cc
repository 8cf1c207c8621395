// JSON text to blob (blobmsg_add_json_from_string), as getBoardJSON reads
// the board file: what it takes formats back to JSON that it takes again.
// The formatter writes a whole-valued double like an integer, so types may
// change once; from the second round on the text must stay the same.
#include "common.h"

#include <string>

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// The text of one more round: parse, format. nullptr when it does not parse.
char *round_trip(const char *text) {
  struct blob_buf b = {};
  blob_buf_init(&b, 0);
  char *json = nullptr;
  if (blobmsg_add_json_from_string(&b, text)) {
    json = blobmsg_format_json(b.head, true);
    fuzz_check(json != nullptr, "format");
  }
  blob_buf_free(&b);
  return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char *first = round_trip(text.c_str());
  if (!first)
    return 0;
  char *second = round_trip(first);
  fuzz_check(second != nullptr, "formatted text parses");
  char *third = round_trip(second);
  fuzz_check(third && !strcmp(second, third), "formatting settles after one round");
  free(first);
  free(second);
  free(third);
  return 0;
}

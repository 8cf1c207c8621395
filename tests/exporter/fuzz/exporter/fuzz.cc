// The exporter's readers of outside input: a method's data reply as the
// bus hands it over, rendered by that method's renderer in either format
// under a limit, and the scrape's Accept header. The text must stay whole
// lines within the limit, each a HELP, TYPE, EOF or sample line.
#include <string.h>

#include "exporter/expo.h"
#include "exporter/metrics.h"
#include "tests/harness/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  // The first byte picks the method, the format and the options, the
  // second the limit; the rest is the reply.
  auto method = static_cast<metrics_method>(data[0] % metrics_method_count);
  expo_format format = data[0] & 0x40 ? expo_format::openmetrics : expo_format::text;
  metrics_options opt = {(data[0] & 0x80) != 0};
  size_t limit = data[1] == 0xff ? 1u << 24 : static_cast<size_t>(data[1]) * 64;

  std::vector<char> accept(data + 2, data + size);
  accept.push_back('\0');
  expo_negotiate(accept.data());

  fuzz_blob msg(data + 2, size - 2);
  if (!msg.get())
    return 0;
  expo_buf buf;
  expo_buf_init(&buf, limit);
  expo_writer w = {&buf, format};
  metrics_render(&w, method, msg.get(), opt);
  fuzz_check(buf.len <= limit, "the answer passed its limit");
  for (size_t at = 0; at < buf.len;) {
    const char *line = buf.data + at;
    const char *end = static_cast<const char *>(memchr(line, '\n', buf.len - at));
    fuzz_check(end != nullptr, "a line without its newline");
    fuzz_check(memchr(line, '\0', static_cast<size_t>(end - line)) == nullptr, "a NUL in a line");
    fuzz_check(line[0] == '#'
                   ? (strncmp(line, "# HELP ", 7) == 0 || strncmp(line, "# TYPE ", 7) == 0)
                   : (line[0] == 'n' || line[0] == 'k'),
               "a line that is neither a comment nor a sample");
    at = static_cast<size_t>(end - buf.data) + 1;
  }
  expo_buf_free(&buf);
  return 0;
}

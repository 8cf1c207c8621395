// Parsing of the DSL control script's output.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "core/reply_limit.h"
#include "core/text.h"
#include "dsl/dsl.h"

namespace {

constexpr std::string_view dsl_prefix = "dsl.";

// Numbers are 32-bit fields; anything wider is pinned to the largest one.
uint32_t dsl_number(const char *value) {
  unsigned long n = strtoul(value, nullptr, 0);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

bool dsl_parse_line(char *line, struct blob_buf *buf) {
  if (strncmp(line, dsl_prefix.data(), dsl_prefix.size()) != 0)
    return false;
  char *eq = strchr(line, '=');
  if (!eq)
    return false;

  // Trailing blanks and the line end belong to no value; the "=" bounds it.
  for (char *end = line + strlen(line) - 1; end > eq && text_is_space(*end); end--)
    *end = '\0';

  *eq = '\0';
  const char *key = line + dsl_prefix.size();
  char *value = eq + 1;
  // An empty key names nothing, and a field without a name is no JSON
  // member on the platform's writer.
  if (*key == '\0' || strcmp(value, "nil") == 0)
    return false;

  if (*value >= '0' && *value <= '9') {
    blobmsg_add_u32(buf, key, dsl_number(value));
    return true;
  }
  if (*value == '"') {
    size_t len = strlen(value);
    if (value[len - 1] == '"')
      value[len - 1] = '\0';
    blobmsg_add_string(buf, key, value + 1);
    return true;
  }
  return false;
}

namespace {

bool dsl_take_line(struct dsl_lines *lines, struct blob_buf *buf) {
  lines->line[lines->len] = '\0';
  lines->len = 0;
  dsl_parse_line(lines->line, buf);
  return reply_fits(buf);
}

}  // namespace

bool dsl_feed(struct dsl_lines *lines, const char *data, size_t n, struct blob_buf *buf) {
  for (size_t i = 0; i < n; i++) {
    lines->line[lines->len++] = data[i];
    if ((data[i] == '\n' || lines->len == dsl_line_size - 1) && !dsl_take_line(lines, buf))
      return false;
  }
  return true;
}

bool dsl_feed_end(struct dsl_lines *lines, struct blob_buf *buf) {
  return lines->len == 0 || dsl_take_line(lines, buf);
}

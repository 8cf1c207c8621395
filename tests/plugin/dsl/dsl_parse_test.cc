// The DSL output parser, fed from memory.
#include <stdio.h>

#include <gtest/gtest.h>

#include "dsl/dsl.h"
#include "dsl_cases.h"
#include "harness.h"

namespace kiv::test {
namespace {

std::string dsl_fields(const std::string &output) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  // fmemopen refuses a zero size; an empty stream reads the same as "".
  std::string copy = output.empty() ? std::string(1, '\0') : output;
  FILE *in = fmemopen(copy.data(), output.empty() ? 0 : copy.size(), "r");
  if (!in)
    in = fopen("/dev/null", "r");
  dsl_read_fields(in, &buf);
  fclose(in);
  std::string text = typed_json(buf.head);
  blob_buf_free(&buf);
  return text;
}

TEST(DslParse, OutputsGiveTheirFields) {
  for (const auto &c : dsl_cases())
    EXPECT_EQ(dsl_fields(c.output), c.typed) << c.name;
}

TEST(DslParse, LineWithoutFormAddsNothing) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  const unsigned empty_len = blob_len(buf.head);
  for (const char *text : {"dsl.x=nil\n", "dsl.x", "dsl.x=-1", "kiv.x=1", "dsl.x= \"a\""}) {
    char line[dsl_line_size];
    snprintf(line, sizeof(line), "%s", text);
    EXPECT_FALSE(dsl_parse_line(line, &buf)) << text;
  }
  EXPECT_EQ(blob_len(buf.head), empty_len);
  blob_buf_free(&buf);
}

}  // namespace
}  // namespace kiv::test

// The DSL output parser, fed from memory as the pipe feeds it.
#include <stdio.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "dsl/dsl.h"
#include "dsl_cases.h"
#include "harness.h"

namespace kiv::test {
namespace {

// The fields of output as the handler reads its pipe, in reads of piece
// bytes.
std::string dsl_fields(const std::string &output, size_t piece) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  struct dsl_lines lines = {};
  for (size_t at = 0; at < output.size(); at += piece)
    dsl_feed(&lines, output.data() + at, std::min(piece, output.size() - at), &buf);
  dsl_feed_end(&lines, &buf);
  std::string text = typed_json(buf.head);
  blob_buf_free(&buf);
  return text;
}

TEST(DslParse, OutputsGiveTheirFields) {
  for (const auto &c : dsl_cases())
    for (size_t piece : {4096, 1, 7})
      EXPECT_EQ(dsl_fields(c.output, piece), c.typed) << c.name << ", reads of " << piece;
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

// getDSLStatus: the "dsl.<key>=<value>" lines of the DSL control script
// turned into fields.
#pragma once

#include <stddef.h>

#include "core/rpc.h"

// The script's line buffer: 127 characters and the terminator. Longer
// lines arrive in pieces of this size, each taken as a line of its own.
constexpr int dsl_line_size = 128;

// Adds the field of one output line to buf, or nothing when the line does
// not have the form. Edits line in place (trailing blanks, the "=").
// Returns whether a field was added.
bool dsl_parse_line(char *line, struct blob_buf *buf);

// Cuts output into lines as fgets does into the line buffer: after a
// newline, which stays in the line, or after 127 characters.
struct dsl_lines {
  char line[dsl_line_size];
  size_t len;
};

// Adds the field of every line that the n bytes complete. False once buf
// has outgrown one bus message: the output is then of no use.
bool dsl_feed(struct dsl_lines *lines, const char *data, size_t n, struct blob_buf *buf);
// The end of the output: the last line, if it had no newline.
bool dsl_feed_end(struct dsl_lines *lines, struct blob_buf *buf);

// getDSLStatus: the "dsl.<key>=<value>" lines of the DSL control script
// turned into fields.
#pragma once

#include <stdio.h>

#include "plugin/rpc.h"

// The script's line buffer: 127 characters and the terminator. Longer
// lines arrive in pieces of this size, each taken as a line of its own.
constexpr int dsl_line_size = 128;

// Adds the field of one output line to buf, or nothing when the line does
// not have the form. Edits line in place (trailing blanks, the "=").
// Returns whether a field was added.
bool dsl_parse_line(char *line, struct blob_buf *buf);

// Reads out to its end and adds the field of every line, in order.
void dsl_read_fields(FILE *out, struct blob_buf *buf);

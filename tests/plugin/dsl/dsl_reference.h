// The plain reader of the DSL script's output, for the tests and the fuzz
// target to hold the plugin's line cutting to: fgets into a buffer of
// dsl_line_size bytes over the whole output, each line given to
// dsl_parse_line.
#pragma once

#include <stddef.h>

struct blob_buf;

// The fields of the size bytes at data into buf, as fgets cuts them.
void dsl_reference_fields(const char *data, size_t size, struct blob_buf *buf);

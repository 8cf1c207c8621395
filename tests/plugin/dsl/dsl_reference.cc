#include "dsl_reference.h"

#include <stdio.h>

#include "dsl/dsl.h"

void dsl_reference_fields(const char *data, size_t size, struct blob_buf *buf) {
  // fmemopen may refuse a size of 0; no output gives no line either way.
  FILE *in = size ? fmemopen(const_cast<char *>(data), size, "r") : nullptr;
  char line[dsl_line_size];
  while (in && fgets(line, sizeof(line), in))
    dsl_parse_line(line, buf);
  if (in)
    fclose(in);
}

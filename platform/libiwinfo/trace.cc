/*
 * Appends one line per traced call to a log file and keeps a count of closes in a second file; an
 * unset or empty path variable turns that part off.
 */
#include "trace.h"

#include <stdio.h>
#include <stdlib.h>

namespace iwinfo_stub {

void trace_call(const char *op, const char *name) {
  const char *path = getenv("IWINFO_CALL_LOG");
  if (!path || !*path)
    return;
  FILE *log = fopen(path, "a");
  if (!log)
    return;
  if (name)
    fprintf(log, "%s %s\n", op, name);
  else
    fprintf(log, "%s\n", op);
  fclose(log);
}

void trace_close() {
  trace_call("close", nullptr);
  const char *path = getenv("IWINFO_CLOSE_COUNT");
  if (!path || !*path)
    return;
  long count = 0;
  if (FILE *in = fopen(path, "r")) {
    // An unreadable number restarts the count at 0.
    if (fscanf(in, "%ld", &count) != 1)
      count = 0;
    fclose(in);
  }
  if (FILE *out = fopen(path, "w")) {
    fprintf(out, "%ld\n", count + 1);
    fclose(out);
  }
}

}  // namespace iwinfo_stub

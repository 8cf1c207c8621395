#include "trace.h"

#include <stdlib.h>

#include <fstream>
#include <string>

namespace iwinfo_stub {

void trace_call(const char *op, const char *name) {
  const char *path = getenv("IWINFO_CALL_LOG");
  if (!path || !*path)
    return;
  std::ofstream log(path, std::ios::app);
  log << op;
  if (name)
    log << ' ' << name;
  log << '\n';
}

void trace_close() {
  trace_call("close", nullptr);
  const char *path = getenv("IWINFO_CLOSE_COUNT");
  if (!path || !*path)
    return;
  long count = 0;
  {
    std::ifstream in(path);
    in >> count;
  }
  std::ofstream out(path, std::ios::trunc);
  out << count + 1 << '\n';
}

}  // namespace iwinfo_stub

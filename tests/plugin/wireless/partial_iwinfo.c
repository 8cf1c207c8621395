/* A libiwinfo that lacks IWINFO_OPMODE_NAMES: the plugin must not use it. */
#include <stdlib.h>

const void *iwinfo_backend(const char *name) {
  (void)name;
  setenv("IWINFO_PARTIAL_CALLED", "1", 1);
  return NULL;
}

void iwinfo_close(void) {
  setenv("IWINFO_PARTIAL_CALLED", "1", 1);
}

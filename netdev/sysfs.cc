// Reading sysfs attributes: one openat() and one read() per attribute.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "netdev/netdev.h"

namespace {

// Same set as isspace() in the C locale.
bool sysfs_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const char *read_sysfs_attr(int dirfd, const char *format, ...) {
  static char text[128];
  char path[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(path, sizeof(path), format, ap);  // a longer path is cut
  va_end(ap);

  text[0] = '\0';
  // A FIFO put in the tree must not block the open; one read() bounds the rest.
  int fd = openat(dirfd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return text;
  ssize_t n;
  do
    n = read(fd, text, sizeof(text) - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) {
    text[0] = '\0';
    return text;
  }
  while (n > 0 && sysfs_is_space(text[n - 1]))
    n--;
  text[n] = '\0';
  return text;
}

int32_t sysfs_parse_int(const char *text) {
  // strtol() saturates where atoi() would be undefined; such texts give 0.
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return 0;
  return static_cast<int32_t>(v);
}

uint64_t sysfs_parse_counter(const char *text) {
  return strtoull(text, nullptr, 10);
}

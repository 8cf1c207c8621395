// Reading sysfs attributes: one openat() and one read() per attribute.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/file.h"
#include "core/text.h"
#include "netdev/netdev.h"

namespace {

constexpr ssize_t sysfs_text_max = 127;

// Reads the attribute at path, relative to dirfd, into text as
// read_sysfs_attr does after formatting its path.
const char *sysfs_read_path(char *text, bool *failed, int dirfd, const char *path) {
  text[0] = '\0';
  if (!path[0])
    return text;
  // A FIFO put in the tree must not block the open; one read() bounds the
  // rest. Of the text, the first 127 bytes count.
  ssize_t n = file_read_attr(dirfd, path, text, file_max_sysfs, failed);
  if (n <= 0) {
    text[0] = '\0';
    return text;
  }
  if (n > sysfs_text_max)
    n = sysfs_text_max;
  while (n > 0 && text_is_space(text[n - 1]))
    n--;
  text[n] = '\0';
  return text;
}

}  // namespace

const char *read_sysfs_attr(char *text, bool *failed, int dirfd, const char *format, ...) {
  char path[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(path, sizeof(path), format, ap);  // a longer path is cut
  va_end(ap);
  return sysfs_read_path(text, failed, dirfd, path);
}

void sysfs_dev_path_init(struct sysfs_dev_path *p, int netfd, const char *name, bool own_dir,
                         bool *failed) {
  p->failed = failed;
  p->base = 0;
  p->text[0] = '\0';
  if (own_dir) {
    p->dirfd = openat(netfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    p->owned = p->dirfd >= 0;
    return;
  }
  p->dirfd = netfd;
  p->owned = false;
  size_t n = strlen(name);
  // the longest attribute part is "statistics/" and a counter name
  if (n + 1 + 48 > sizeof(p->text)) {
    p->dirfd = -1;  // no entry has such a name; nothing to read
    return;
  }
  memcpy(p->text, name, n);
  p->text[n] = '/';
  p->base = n + 1;
}

void sysfs_dev_path_close(struct sysfs_dev_path *p) {
  if (p->owned)
    close(p->dirfd);
  p->owned = false;
  p->dirfd = -1;
}

const char *sysfs_dev_path_at(struct sysfs_dev_path *p, const char *attr) {
  if (!p->base)
    return attr;
  size_t n = strnlen(attr, sizeof(p->text) - p->base - 1);
  memcpy(p->text + p->base, attr, n);
  p->text[p->base + n] = '\0';
  return p->text;
}

const char *sysfs_dev_read(struct sysfs_dev_path *p, const char *attr) {
  return sysfs_read_path(p->value, p->failed, p->dirfd, sysfs_dev_path_at(p, attr));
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

/*
 * Reads single attributes relative to an already opened device folder: netclass_open turns a
 * checked name into a descriptor, netclass_text fetches one attribute through it, and both number
 * readers parse that text, setting *v only when all of it is a number.
 */
#include "exporter/netclass.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool netclass_name_ok(const char *name) {
  return name && name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0 && strlen(name) < 256;
}

int netclass_open(int netfd, const char *device) {
  if (netfd < 0 || !netclass_name_ok(device))
    return -1;
  return openat(netfd, device, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool netclass_text(int devfd, const char *attr, char *out, size_t n) {
  if (devfd < 0 || n == 0)
    return false;
  int fd = openat(devfd, attr, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  ssize_t got;
  do {
    // One byte stays free for the NUL, so a longer attribute is cut at n - 1 bytes.
    got = read(fd, out, n - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0)
    return false;
  size_t len = static_cast<size_t>(got);
  while (len && (out[len - 1] == '\n' || out[len - 1] == '\r'))
    len--;
  out[len] = '\0';
  return true;
}

bool netclass_int(int devfd, const char *attr, int64_t *v) {
  char text[64];
  if (!netclass_text(devfd, attr, text, sizeof text) || !text[0])
    return false;
  char *end;
  errno = 0;
  // Base 0 reads "0x1003" as 4099 and "1500" as 1500.
  long long r = strtoll(text, &end, 0);
  if (*end || errno)
    return false;
  *v = r;
  return true;
}

bool netclass_u64(int devfd, const char *attr, uint64_t *v) {
  char text[64];
  // strtoull accepts a minus sign and would wrap "-1" to the largest value, hence the check before
  // it.
  if (!netclass_text(devfd, attr, text, sizeof text) || !text[0] || text[0] == '-')
    return false;
  char *end;
  errno = 0;
  unsigned long long r = strtoull(text, &end, 10);
  if (*end || errno)
    return false;
  *v = r;
  return true;
}

// The one way the plugin opens a file it reads.
#include "plugin/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of the regular file at path, or -1.
int file_open_regular(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FILE *file_fopen_regular(const char *path) {
  int fd = file_open_regular(path);
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "r");
  if (!fp)
    close(fd);
  return fp;
}

char *file_read_regular(const char *path, size_t max, size_t *len) {
  int fd = file_open_regular(path);
  if (fd < 0)
    return nullptr;
  // The size is a hint only: the file may change while it is read.
  struct stat st;
  size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  size = (size < max ? size : max) + 1;
  char *data = static_cast<char *>(malloc(size + 1));
  size_t used = 0;
  while (data) {
    if (used == size) {
      if (size > max) {
        free(data);
        data = nullptr;
        break;
      }
      size_t grown_size = size * 2 < max + 1 ? size * 2 : max + 1;
      char *grown = static_cast<char *>(realloc(data, grown_size + 1));
      if (!grown) {
        free(data);
        data = nullptr;
        break;
      }
      data = grown;
      size = grown_size;
    }
    ssize_t n = read(fd, data + used, size - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      free(data);
      data = nullptr;
      break;
    }
    if (n == 0)
      break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  if (!data)
    return nullptr;
  data[used] = '\0';
  *len = used;
  return data;
}

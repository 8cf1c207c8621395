// The one way the plugin opens a file it reads.
#include "core/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int file_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A descriptor of the regular file at path, or -1. A size past max marks
// the file failed at once: nothing of it is read.
int file_open_regular(const char *path, size_t max, size_t *size, bool *failed) {
  int fd = open(path, file_open_flags);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > max) {
    *failed = true;
    close(fd);
    return -1;
  }
  *size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return fd;
}

ssize_t file_read_fd(int fd, void *buf, size_t size) {
  ssize_t n;
  do
    n = read(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Copies at most limit bytes of fd to out, in the kernel where it can.
// The number copied (limit when the file holds more), or -1.
ssize_t file_copy(int fd, int out, size_t limit) {
  size_t copied = 0;
  bool in_kernel = true;
  char chunk[16384];
  while (copied < limit) {
    size_t want = limit - copied;
    ssize_t n;
    if (in_kernel) {
      n = sendfile(out, fd, nullptr, want);
      // Files that cannot be spliced (proc files among them) are read.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
    } else {
      n = file_read_fd(fd, chunk, want < sizeof(chunk) ? want : sizeof(chunk));
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = write(out, chunk + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0)
          return -1;
        done += w;
      }
    }
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    copied += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(copied);
}

// A stream of what fd holds, up to max bytes, copied into memory: its
// size may be wrong (proc files say 0) or it may grow while it is read,
// and the readers read to the end of their stream. Closes fd.
FILE *file_copy_stream(int fd, size_t max, bool *failed) {
  int copy = memfd_create("kiv-rpc-file", MFD_CLOEXEC);
  ssize_t n = copy < 0 ? -1 : file_copy(fd, copy, max + 1);
  close(fd);
  if (n < 0 || static_cast<size_t>(n) > max || lseek(copy, 0, SEEK_SET) != 0) {
    *failed = true;
    if (copy >= 0)
      close(copy);
    return nullptr;
  }
  FILE *fp = fdopen(copy, "r");
  if (!fp)
    close(copy);
  return fp;
}

}  // namespace

FILE *file_fopen_regular(const char *path, size_t max, bool *failed) {
  size_t size;
  int fd = file_open_regular(path, max, &size, failed);
  return fd < 0 ? nullptr : file_copy_stream(fd, max, failed);
}

FILE *file_fopen_counted(const char *path, size_t max, bool *failed) {
  size_t size;
  int fd = file_open_regular(path, max, &size, failed);
  if (fd < 0)
    return nullptr;
  // A size of 0 may be a proc file's, whose reads want care: copied.
  if (size == 0)
    return file_copy_stream(fd, max, failed);
  FILE *fp = fdopen(fd, "r");
  if (!fp)
    close(fd);
  return fp;
}

char *file_read_regular(const char *path, size_t max, size_t *len, bool *failed) {
  size_t size;
  int fd = file_open_regular(path, max, &size, failed);
  if (fd < 0)
    return nullptr;
  // The size is a hint only: the file may change while it is read.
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
    ssize_t n = file_read_fd(fd, data + used, size - used);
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
  if (!data) {
    *failed = true;
    return nullptr;
  }
  data[used] = '\0';
  *len = used;
  return data;
}

ssize_t file_read_attr(int dirfd, const char *path, char *buf, size_t max, bool *failed) {
  // sysfs attributes are regular files by the kernel's making: no fstat,
  // so that an attribute costs one openat() and one read().
  int fd = openat(dirfd, path, file_open_flags);
  if (fd < 0)
    return -1;
  ssize_t n = file_read_fd(fd, buf, max + file_probe);
  close(fd);
  if (n > static_cast<ssize_t>(max)) {
    *failed = true;
    n = -1;
  }
  buf[n > 0 ? n : 0] = '\0';
  return n;
}

/* Preloaded into a program under test: every readdir fails with EOVERFLOW,
 * as it does for a 32-bit program without 64-bit file offsets on a file
 * system whose inode numbers or positions do not fit 32 bits. Built with
 * the project's flags, this defines the name the program calls
 * (readdir64 where offsets are 64 bits by request). */
#include <dirent.h>
#include <errno.h>
#include <stddef.h>

struct dirent *readdir(DIR *dir) {
  (void)dir;
  errno = EOVERFLOW;
  return NULL;
}

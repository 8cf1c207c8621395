// The devices of the wireless class, read once per request. Each phy of
// /sys/class/ieee80211 lists the network devices of its hardware below
// device/net/; only a device named there can be wireless, so the other
// devices of the kernel's dump need no look of their own.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "netdev/netdev.h"

namespace {

void wireless_class_add(struct netdev_wireless *w, const char *name) {
  if (strlen(name) >= IFNAMSIZ)
    return;  // no device has such a name
  if (w->n == w->cap) {
    uint32_t cap = w->cap ? w->cap * 2 : 8;
    auto *grown = static_cast<char(*)[IFNAMSIZ]>(realloc(w->names, cap * sizeof(*w->names)));
    if (!grown) {
      w->complete = false;
      return;
    }
    w->names = grown;
    w->cap = cap;
  }
  strcpy(w->names[w->n++], name);
}

// The entries of the folder at path relative to at, "." and ".." left
// out, each handed to add with the folder's descriptor; false when it
// cannot be read.
template <class Add>
bool wireless_class_list(int at, const char *path, Add add) {
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0)
      close(fd);
    return false;
  }
  while (struct dirent *de = readdir(dir))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
      add(dirfd(dir), de->d_name);
  closedir(dir);
  return true;
}

}  // namespace

void netdev_wireless_read(struct netdev_wireless *w, const char *class_path) {
  *w = {};
  w->complete = true;
  wireless_class_list(AT_FDCWD, class_path, [w](int class_fd, const char *phy) {
    char path[NAME_MAX + 16];
    snprintf(path, sizeof(path), "%s/device/net", phy);
    // A phy without a device of its own lists nothing: its devices are
    // then looked at one by one.
    if (!wireless_class_list(class_fd, path,
                             [w](int, const char *dev) { wireless_class_add(w, dev); }))
      w->complete = false;
  });
}

bool netdev_wireless_may_be(const struct netdev_wireless *w, const char *name) {
  if (!w || !w->complete)
    return true;
  for (uint32_t i = 0; i < w->n; i++)
    if (strcmp(w->names[i], name) == 0)
      return true;
  return false;
}

void netdev_wireless_free(struct netdev_wireless *w) {
  free(w->names);
  *w = {};
}

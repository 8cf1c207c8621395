// Loading plugins: every *.so of the folder, in name order, each in its
// own namespace (RTLD_LOCAL) with every symbol bound at load (RTLD_NOW),
// so a plugin missing a symbol fails here and not in the middle of a call.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rpcd.h"

namespace {

// The loaded plugins, by their records' list heads.
LIST_HEAD(rpcd_plugins);

bool has_so_suffix(const char *name) {
  size_t n = std::strlen(name);
  return n > 3 && std::strcmp(name + n - 3, ".so") == 0;
}

std::vector<std::string> plugin_files(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) {
    std::fprintf(stderr, "rpcd: plugin folder %s: %s\n", dir.c_str(), std::strerror(errno));
    return names;
  }
  // NULL is the end of the folder or an error; only errno tells which.
  for (;;) {
    errno = 0;
    dirent *e = readdir(d);
    if (!e)
      break;
    if (e->d_name[0] != '.' && has_so_suffix(e->d_name))
      names.emplace_back(e->d_name);
  }
  if (errno != 0) {
    // A part of the folder is no set of plugins to run with.
    std::fprintf(stderr, "rpcd: plugin folder %s: %s\n", dir.c_str(), std::strerror(errno));
    names.clear();
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool plugin_load(const std::string &path, const rpc_daemon_ops *ops, ubus_context *ctx) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "rpcd: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  dlerror();
  auto *p = static_cast<rpc_plugin *>(dlsym(h, "rpc_plugin"));
  if (!p || !p->init) {
    std::fprintf(stderr, "rpcd: %s: no rpc_plugin record with an init function\n", path.c_str());
    dlclose(h);
    return false;
  }
  int rc = p->init(ops, ctx);
  if (rc != 0) {
    // It may have added objects before it failed; they point into it,
    // so it stays loaded.
    std::fprintf(stderr, "rpcd: %s: init failed: %s (%d)\n", path.c_str(), ubus_strerror(rc), rc);
    return false;
  }
  list_add_tail(&p->list, &rpcd_plugins);
  return true;
}

}  // namespace

int rpcd_plugins_load(const std::string &dir, const rpc_daemon_ops *ops, ubus_context *ctx) {
  int n = 0;
  for (const auto &name : plugin_files(dir)) {
    if (plugin_load(dir + "/" + name, ops, ctx))
      n++;
  }
  return n;
}

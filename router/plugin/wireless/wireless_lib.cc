// Binding libiwinfo at run time: the plugin must work on images without it,
// and picks it up once it is installed.
#include <dlfcn.h>

#include "wireless/wireless.h"

struct wireless_library wireless_lib;

namespace {

bool wireless_lib_ready() {
  return wireless_lib.backend && wireless_lib.close && wireless_lib.opmode_names;
}

}  // namespace

bool wireless_lib_bind() {
  if (wireless_lib_ready())
    return true;
  // The handle is dropped on purpose: the library stays loaded for good.
  void *lib = dlopen("libiwinfo.so", RTLD_LAZY);
  if (!lib)
    return false;
  wireless_lib.backend =
      reinterpret_cast<decltype(wireless_lib.backend)>(dlsym(lib, "iwinfo_backend"));
  wireless_lib.close = reinterpret_cast<decltype(wireless_lib.close)>(dlsym(lib, "iwinfo_close"));
  wireless_lib.opmode_names = static_cast<const char *const *>(dlsym(lib, "IWINFO_OPMODE_NAMES"));
  return wireless_lib_ready();
}

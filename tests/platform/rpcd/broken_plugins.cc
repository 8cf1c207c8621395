// Plugins that must not stop the host daemon: built one per case with
// BROKEN_* set.
extern "C" {
#include <libubus.h>
#undef _GNU_SOURCE  // plugin.h defines it without a value
#include <rpcd/plugin.h>
#undef _GNU_SOURCE
#define _GNU_SOURCE 1
}

#if defined(BROKEN_NO_RECORD)
// A shared object without the record the daemon looks for.
extern "C" {
__attribute__((visibility("default"))) int not_a_plugin = 1;
}

#elif defined(BROKEN_INIT_FAILS)
namespace {
int failing_init(const rpc_daemon_ops *, ubus_context *) {
  return UBUS_STATUS_PERMISSION_DENIED;
}
}  // namespace
extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {{nullptr, nullptr},
                                                                       failing_init};
}

#elif defined(BROKEN_UNRESOLVED)
// Needs a symbol nothing provides: loading with every symbol bound fails.
extern "C" int kiv_symbol_nobody_defines(void);
namespace {
int unresolved_init(const rpc_daemon_ops *, ubus_context *) {
  return kiv_symbol_nobody_defines();
}
}  // namespace
extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {{nullptr, nullptr},
                                                                       unresolved_init};
}

#elif defined(BROKEN_NULL_INIT)
extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {{nullptr, nullptr}, nullptr};
}

#else
#error "choose a BROKEN_* case"
#endif

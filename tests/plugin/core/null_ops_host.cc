// A bare host for the plugin: loads it the way the daemon does (by the
// symbol name, every symbol bound at load) but passes no operations table.
//   null_ops_host SOCKET PLUGIN.so
// Prints "ready" once init has returned 0, then serves until SIGTERM.
#include <dlfcn.h>
#include <stdio.h>

extern "C" {
#include <libubox/uloop.h>
#include <libubus.h>
#undef _GNU_SOURCE  // plugin.h defines it without a value
#include <rpcd/plugin.h>
#undef _GNU_SOURCE
#define _GNU_SOURCE 1
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SOCKET PLUGIN.so\n", argv[0]);
    return 2;
  }
  uloop_init();
  struct ubus_context *ctx = ubus_connect(argv[1]);
  if (!ctx) {
    fprintf(stderr, "cannot connect to %s\n", argv[1]);
    return 1;
  }
  ubus_add_uloop(ctx);

  void *dl = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto *plugin = static_cast<struct rpc_plugin *>(dlsym(dl, "rpc_plugin"));
  if (!plugin || !plugin->init) {
    fprintf(stderr, "no rpc_plugin in %s\n", argv[2]);
    return 1;
  }
  int rc = plugin->init(nullptr, ctx);
  if (rc != 0) {
    fprintf(stderr, "init: %d\n", rc);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  uloop_run();
  ubus_free(ctx);
  uloop_done();
  return 0;
}

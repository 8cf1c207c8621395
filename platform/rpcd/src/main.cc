// rpcd: the host daemon. Connects to the bus, takes in the plugins of its
// plugin folder, and runs the event loop that delivers their calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rpcd.h"
#include "session.h"

#ifndef RPCD_PLUGIN_DIR
#define RPCD_PLUGIN_DIR "/usr/lib/rpcd"
#endif
#ifndef RPCD_ACL_DIR
#define RPCD_ACL_DIR "/usr/share/rpcd/acl.d"
#endif

namespace {

const rpc_daemon_ops rpcd_ops = {1};

// Static, so that what plugins have in flight at exit stays reachable.
ubus_context *rpcd_ctx;

[[noreturn]] void usage(const char *prog) {
  std::fprintf(stderr, "usage: %s [-s socket] [-P plugin-dir] [-A acl-dir]\n", prog);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  std::string socket, dir = RPCD_PLUGIN_DIR, acl_dir = RPCD_ACL_DIR;
  int opt;
  while ((opt = getopt(argc, argv, "s:P:A:")) != -1) {
    switch (opt) {
      case 's': socket = optarg; break;
      case 'P': dir = optarg; break;
      case 'A': acl_dir = optarg; break;
      default: usage(argv[0]);
    }
  }
  if (optind != argc) usage(argv[0]);

  // Written by line so that logs read in order with other processes'.
  setvbuf(stderr, nullptr, _IOLBF, 0);
  if (uloop_init() != 0) {
    std::fprintf(stderr, "rpcd: cannot start the event loop\n");
    return 1;
  }
  rpcd_ctx = rpcd_bus_connect(socket);
  if (!rpcd_ctx) return 0;  // stopped while waiting for the bus
  rpcd_bus_keep(rpcd_ctx, socket);
  rpcd_session_start(rpcd_ctx, acl_dir);
  rpcd_plugins_load(dir, &rpcd_ops, rpcd_ctx);

  uloop_run();

  // No teardown: plugins have none, and requests or timers they still
  // hold point into the context and the loop. Freeing those would only
  // turn the plugins' in-flight state into leaks that are not theirs.
  return 0;
}

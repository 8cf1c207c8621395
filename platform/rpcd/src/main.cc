// rpcd: the host daemon. Connects to the bus, takes in the plugins of its
// plugin folder, and runs the event loop that delivers their calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rpcd.h"

namespace {

// lib/rpcd next to the folder this program is in (sbin/ or bin/), so that
// an installed tree finds its plugins wherever it was installed to.
std::string default_plugin_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "/usr/lib/rpcd";
  std::string path(exe, static_cast<size_t>(n));
  path.erase(path.find_last_of('/'));  // the program's folder
  size_t up = path.find_last_of('/');
  path.erase(up == std::string::npos ? 0 : up);  // its parent, the prefix
  return path + "/lib/rpcd";
}

// Neither sessions nor exec are offered yet: a plugin that needs them
// finds them absent.
int rpcd_exec_timeout = 120 * 1000;
const rpc_daemon_ops rpcd_ops = {nullptr, nullptr, nullptr, nullptr, &rpcd_exec_timeout};

// Static, so that what plugins have in flight at exit stays reachable.
ubus_context *rpcd_ctx;

[[noreturn]] void usage(const char *prog) {
  std::fprintf(stderr, "usage: %s [-s socket] [-P plugin-dir]\n", prog);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  std::string socket, dir = default_plugin_dir();
  int opt;
  while ((opt = getopt(argc, argv, "s:P:")) != -1) {
    switch (opt) {
      case 's': socket = optarg; break;
      case 'P': dir = optarg; break;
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
  rpcd_plugins_load(dir, &rpcd_ops, rpcd_ctx);

  uloop_run();

  // No teardown: plugins have none, and requests or timers they still
  // hold point into the context and the loop. Freeing those would only
  // turn the plugins' in-flight state into leaks that are not theirs.
  return 0;
}

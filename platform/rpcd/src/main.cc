// rpcd: the host daemon. Connects to the bus, takes in the plugins of its
// plugin folder, and runs the event loop that delivers their calls.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rpcd.h"
#include "session.h"

namespace {

// lib/rpcd next to the folder this program is in (sbin/ or bin/), so that
// an installed tree finds its plugins wherever it was installed to.
std::string install_prefix() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return "/usr";
  std::string path(exe, static_cast<size_t>(n));
  path.erase(path.find_last_of('/'));  // the program's folder
  size_t up = path.find_last_of('/');
  path.erase(up == std::string::npos ? 0 : up);  // its parent, the prefix
  return path;
}

std::string default_plugin_dir() {
  return install_prefix() + "/lib/rpcd";
}
std::string default_acl_dir() {
  return install_prefix() + "/share/rpcd/acl.d";
}

// Plugins get neither session checks nor exec through the table: a plugin
// that needs them finds them absent.
int rpcd_exec_timeout = 120 * 1000;
const rpc_daemon_ops rpcd_ops = {nullptr, nullptr, nullptr, nullptr, &rpcd_exec_timeout};

// Static, so that what plugins have in flight at exit stays reachable.
ubus_context *rpcd_ctx;

void usage(FILE *out) {
  std::fprintf(out,
               "usage: rpcd [-s SOCKET] [-P DIR] [-A DIR]\n"
               "  -s SOCKET   the bus socket (default %s)\n"
               "  -P DIR      the folder of the plugins to load (default %s)\n"
               "  -A DIR      the folder of the access rules (default %s)\n"
               "  -h, --help  show this help\n",
               UBUS_DEFAULT_SOCKET, default_plugin_dir().c_str(), default_acl_dir().c_str());
}

// One line on what was wrong, then the usage; exit status 2.
[[noreturn]] void bad_usage(const char *what, const char *arg) {
  std::fprintf(stderr, "rpcd: %s '%s'\n", what, arg);
  usage(stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'}, {}};
  std::string socket, dir = default_plugin_dir(), acl_dir = default_acl_dir();
  char opt[3] = "-?";
  int ch;
  opterr = 0;
  while ((ch = getopt_long(argc, argv, ":s:P:A:h", longopts, nullptr)) != -1) {
    opt[1] = static_cast<char>(optopt);
    switch (ch) {
      case 's': socket = optarg; break;
      case 'P': dir = optarg; break;
      case 'A': acl_dir = optarg; break;
      case 'h': usage(stdout); return 0;
      case ':': bad_usage("no argument for", opt);
      default: bad_usage("unknown option", optopt ? opt : argv[optind - 1]);
    }
  }
  if (optind != argc)
    bad_usage("unexpected argument", argv[optind]);

  // Written by line so that logs read in order with other processes'.
  setvbuf(stderr, nullptr, _IOLBF, 0);
  if (uloop_init() != 0) {
    std::fprintf(stderr, "rpcd: cannot start the event loop\n");
    return 1;
  }
  rpcd_ctx = rpcd_bus_connect(socket);
  if (!rpcd_ctx)
    return 0;  // stopped while waiting for the bus
  rpcd_bus_keep(rpcd_ctx, socket);
  rpcd_session_start(rpcd_ctx, acl_dir);
  rpcd_plugins_load(dir, &rpcd_ops, rpcd_ctx);

  uloop_run();

  // No teardown: plugins have none, and requests or timers they still
  // hold point into the context and the loop. Freeing those would only
  // turn the plugins' in-flight state into leaks that are not theirs.
  return 0;
}

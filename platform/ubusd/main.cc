// ubusd: the bus daemon. Clients connect to one Unix stream socket,
// register objects and call each other's methods through it.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bus.h"

namespace {

void usage(FILE *out) {
  fprintf(out,
          "usage: ubusd [-s SOCKET] [-A DIR]\n"
          "  -s SOCKET   the socket to listen on (default %s)\n"
          "  -A DIR      the access files of clients that are not root\n"
          "              (default: share/acl.d beside the program's folder)\n"
          "  -h, --help  show this help\n",
          UBUS_DEFAULT_SOCKET);
}

// One line on what was wrong, then the usage; exit status 2.
[[noreturn]] void bad_usage(const char *what, const char *arg) {
  fprintf(stderr, "ubusd: %s '%s'\n", what, arg);
  usage(stderr);
  exit(2);
}

// <prefix>/share/acl.d for <prefix>/sbin/ubusd, as the platform's package
// lays it out.
std::string default_acl_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return "/usr/share/acl.d";
  std::string path(exe, static_cast<size_t>(n));
  path.erase(path.rfind('/'));
  size_t up = path.rfind('/');
  path.erase(up == std::string::npos ? 0 : up);
  return path + "/share/acl.d";
}

}  // namespace

int main(int argc, char **argv) {
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'}, {}};
  std::string path = UBUS_DEFAULT_SOCKET, acl_dir = default_acl_dir();
  char opt[3] = "-?";
  int ch;
  opterr = 0;
  while ((ch = getopt_long(argc, argv, ":s:A:h", longopts, nullptr)) != -1) {
    opt[1] = static_cast<char>(optopt);
    switch (ch) {
      case 's': path = optarg; break;
      case 'A': acl_dir = optarg; break;
      case 'h': usage(stdout); return 0;
      case ':': bad_usage("no argument for", opt);
      default: bad_usage("unknown option", optopt ? opt : argv[optind - 1]);
    }
  }
  if (optind < argc)
    bad_usage("unexpected argument", argv[optind]);
  ubusd::bus bus;
  bus.load_acl(acl_dir);
  if (!bus.listen_on(path))
    return 1;
  return bus.run();
}

// ubus-http [-s SOCKET] -d FOLDER -p PORT [-l ADDRESS] [-t SECONDS] [-X]
// The bus over HTTP for web pages: JSON-RPC on POST /ubus, the page's
// files from FOLDER on GET. It listens on ADDRESS (default 127.0.0.1, the
// loopback only); each JSON-RPC request may take SECONDS (default 30);
// -X answers cross-origin requests as the platform's -X does.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "gateway.h"

namespace {

void usage(FILE *to) {
  std::fputs(
      "usage: ubus-http [-s SOCKET] -d FOLDER -p PORT [-l ADDRESS] [-t SECONDS] [-X]\n"
      "\n"
      "JSON-RPC to the bus on POST /ubus, FOLDER's files on GET.\n"
      "\n"
      "  -s SOCKET    the bus socket (default /var/run/ubus/ubus.sock)\n"
      "  -d FOLDER    the page's files\n"
      "  -p PORT      the port to listen on (0 to 65535)\n"
      "  -l ADDRESS   the address to listen on (default 127.0.0.1)\n"
      "  -t SECONDS   how long one JSON-RPC request may take (1 to 3600, default 30)\n"
      "  -X           answer cross-origin requests\n"
      "  -h, --help   show this help\n",
      to);
}

// One line on what was wrong, then the usage; exit status 2.
[[noreturn]] void bad_usage(const std::string &what) {
  std::fprintf(stderr, "ubus-http: %s\n", what.c_str());
  usage(stderr);
  std::exit(2);
}

int number(const char *text, int lo, int hi, const char *what) {
  char *end;
  long v = std::strtol(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || v < lo || v > hi)
    bad_usage(std::string("bad ") + what + " '" + text + "' (" + std::to_string(lo) + " to " +
              std::to_string(hi) + ")");
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char **argv) {
  GatewayConfig cfg;
  bool have_dir = false, have_port = false;
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'}, {}};
  char name[3] = "-?";
  int opt;
  opterr = 0;
  while ((opt = getopt_long(argc, argv, ":hs:d:p:l:t:X", longopts, nullptr)) != -1) {
    name[1] = static_cast<char>(optopt);
    switch (opt) {
      case 's': cfg.socket = optarg; break;
      case 'd':
        cfg.docroot = optarg;
        have_dir = true;
        break;
      case 'p':
        cfg.port = number(optarg, 0, 65535, "port");
        have_port = true;
        break;
      case 'l': cfg.address = optarg; break;
      case 'X': cfg.cors = true; break;
      case 't': cfg.timeout_ms = number(optarg, 1, 3600, "timeout") * 1000; break;
      case 'h': usage(stdout); return 0;
      case ':': bad_usage(std::string("no argument for '") + name + "'");
      default:
        bad_usage(std::string("unknown option '") + (optopt ? name : argv[optind - 1]) + "'");
    }
  }
  if (optind != argc)
    bad_usage(std::string("unexpected argument '") + argv[optind] + "'");
  if (!have_dir)
    bad_usage("no folder to serve (-d FOLDER)");
  if (!have_port)
    bad_usage("no port to listen on (-p PORT)");

  setvbuf(stderr, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  if (uloop_init() != 0) {
    std::fprintf(stderr, "ubus-http: cannot start the event loop\n");
    return 1;
  }
  if (!gateway_bus_start(cfg))
    return 0;
  if (!http_start(cfg))
    return 1;
  std::fprintf(stderr, "ubus-http: listening on %s port %d\n", cfg.address.c_str(), cfg.port);
  uloop_run();
  http_stop();
  gateway_bus_stop();
  uloop_done();
  return 0;
}

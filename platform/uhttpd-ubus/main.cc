// ubus-http -s SOCKET -d FOLDER -p PORT [-l ADDRESS] [-t SECONDS] [-X]
// The bus over HTTP for web pages: JSON-RPC on POST /ubus, the page's
// files from FOLDER on GET. It listens on ADDRESS (default 127.0.0.1, the
// loopback only); each JSON-RPC request may take SECONDS (default 30);
// -X answers cross-origin requests as the platform's -X does.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "gateway.h"

namespace {

[[noreturn]] void usage(const char *prog, int status = 2) {
  std::fprintf(status ? stderr : stdout,
               "usage: %s -s socket -d page-folder -p port [-l address] [-t seconds] [-X]\n", prog);
  std::exit(status);
}

int number(const char *text, int lo, int hi, const char *prog) {
  char *end;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < lo || v > hi)
    usage(prog);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char **argv) {
  GatewayConfig cfg;
  bool have_dir = false, have_port = false;
  int opt;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++)
    if (std::strcmp(argv[i], "--help") == 0)
      usage(argv[0], 0);
  while ((opt = getopt(argc, argv, "hs:d:p:l:t:X")) != -1) {
    switch (opt) {
      case 's': cfg.socket = optarg; break;
      case 'd':
        cfg.docroot = optarg;
        have_dir = true;
        break;
      case 'p':
        cfg.port = number(optarg, 0, 65535, argv[0]);
        have_port = true;
        break;
      case 'l': cfg.address = optarg; break;
      case 'X': cfg.cors = true; break;
      case 't': cfg.timeout_ms = number(optarg, 1, 3600, argv[0]) * 1000; break;
      case 'h': usage(argv[0], 0);
      default: usage(argv[0]);
    }
  }
  if (optind != argc || !have_dir || !have_port)
    usage(argv[0]);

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

// kiv-exporter: the router's facts for Prometheus. Per scrape it calls the
// methods of kiv-rpc on the bus, all at once under one deadline, and
// answers GET /metrics in the text format or OpenMetrics.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

extern "C" {
#include <libubox/uloop.h>
}

#include "exporter/config.h"
#include "exporter/http.h"
#include "exporter/scrape.h"

namespace {

constexpr const char usage_text[] =
    "usage: kiv-exporter [-s SOCKET] [-l ADDRESS] [-p PORT] [-t SECONDS] [-m METHODS] [-e]\n"
    "                    [-b BYTES]\n"
    "\n"
    "Serves the router's facts for Prometheus at http://ADDRESS:PORT/metrics: each\n"
    "scrape calls the methods of kiv-rpc on the bus, all at once. Options override\n"
    "the section 'exporter' of the UCI package kiv-exporter.\n"
    "\n"
    "  -s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)\n"
    "  -l ADDRESS  the IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  -p PORT     the port to listen on (default 9734; 0: any free port)\n"
    "  -t SECONDS  the deadline of a scrape's calls (default 2)\n"
    "  -m METHODS  the methods to call, comma-separated (default all six:\n"
    "              getNetworkDevices,getWirelessDevices,getDHCPLeases,\n"
    "              getHostHints,getBoardJSON,getDSLStatus)\n"
    "  -e          a series per lease and per host (default off)\n"
    "  -b BYTES    the largest answer (default 16777216); a method whose series\n"
    "              would pass it is left out, with its up gauge 0\n"
    "  -h, --help  show this help\n";

[[noreturn]] void bad_usage(const char *fmt, const char *what, int len = -1) {
  fputs("kiv-exporter: ", stderr);
  if (len >= 0) {
    fprintf(stderr, fmt, len, what);
  } else {
    fprintf(stderr, fmt, what);
  }
  fputc('\n', stderr);
  fputs(usage_text, stderr);
  exit(2);
}

void parse_args(int argc, char **argv, config *c) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      fputs(usage_text, stdout);
      exit(0);
    }
    if (a[0] != '-' || a[1] == '\0')
      bad_usage("unexpected argument '%s'", a);
    if (a[1] == '-' || a[2] != '\0' || !strchr("slptmeb", a[1]))
      bad_usage("unknown option '%s'", a);
    if (a[1] == 'e') {
      c->scrape.options.per_entry = true;
      continue;
    }
    if (i + 1 >= argc)
      bad_usage("no argument for '%s'", a);
    const char *v = argv[++i];
    switch (a[1]) {
      case 's': c->scrape.socket = v; break;
      case 'l': c->http.address = v; break;
      case 'p':
        if (!config_port(v, &c->http.port))
          bad_usage("bad port '%s' (0 to 65535)", v);
        break;
      case 't':
        if (!config_deadline(v, &c->scrape.deadline_ms))
          bad_usage("bad deadline '%s' (seconds, 0.01 to 60)", v);
        break;
      case 'b':
        if (!config_limit(v, &c->scrape.limit))
          bad_usage("bad answer limit '%s' (bytes, 65536 to 1073741824)", v);
        break;
      case 'm': {
        const char *bad;
        size_t bad_len;
        if (!config_methods(v, c->scrape.methods, &bad, &bad_len))
          bad_usage("unknown method '%.*s'", bad, static_cast<int>(bad_len));
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  static config cfg;
  config_defaults(&cfg);
  // A wrong command line is said before anything is read.
  {
    config probe;
    config_defaults(&probe);
    parse_args(argc, argv, &probe);
  }
  if (!config_load_uci(&cfg))
    return 1;
  parse_args(argc, argv, &cfg);

#ifdef __GLIBC__
  // A scrape's replies and answer are large and short-lived: with a fixed
  // threshold glibc maps them apart and gives them back when freed, where
  // its sliding default would keep the largest one's size in the heap.
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
#endif
  setvbuf(stderr, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  if (uloop_init() != 0) {
    fputs("kiv-exporter: cannot start the event loop\n", stderr);
    config_release();
    return 1;
  }
  scrape_init(&cfg.scrape);
  if (!http_start(&cfg.http)) {
    scrape_shutdown();
    uloop_done();
    config_release();
    return 1;
  }
  fprintf(stderr, "kiv-exporter: listening on %s port %d\n", cfg.http.address, http_port());
  uloop_run();
  http_stop();
  scrape_shutdown();
  uloop_done();
  config_release();
  return 0;
}

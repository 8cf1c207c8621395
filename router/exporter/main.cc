// kiv-exporter: the router's facts for Prometheus. Per scrape it calls the
// methods of kiv-rpc on the bus, all at once under one deadline, and
// answers GET /metrics in the text format or OpenMetrics.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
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

// The settings in force; SIGHUP replaces them between scrapes' steps.
config live;

constexpr const char usage_text[] =
    "usage: kiv-exporter [-s SOCKET] [-l ADDRESS[:PORT]] [-p PORT] [-t SECONDS] [-m METHODS]\n"
    "                    [-e] [-b BYTES]\n"
    "\n"
    "Serves the router's facts for Prometheus at http://ADDRESS:PORT/metrics: each\n"
    "scrape calls the methods of kiv-rpc on the bus, all at once. Options override\n"
    "the section 'exporter' of the UCI package kiv-exporter.\n"
    "\n"
    "  -s SOCKET   the bus socket (default /var/run/ubus/ubus.sock)\n"
    "  -l ADDRESS  the IPv4 or IPv6 address to listen on (default 127.0.0.1), with\n"
    "              a port as ADDRESS:PORT or [IPv6]:PORT; :: takes IPv4 too\n"
    "  -p PORT     the port to listen on (default 9734; 0: any free port)\n"
    "  -t SECONDS  the deadline of a scrape's calls (default 2)\n"
    "  -m METHODS  the methods to call, comma-separated (default all six:\n"
    "              getNetworkDevices,getWirelessDevices,getDHCPLeases,\n"
    "              getHostHints,getBoardJSON,getDSLStatus)\n"
    "  -e          a series per lease and per host (default off)\n"
    "  -b BYTES    the largest answer (default 16777216); a method whose series\n"
    "              would pass it is left out, with its up gauge 0\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "SIGHUP reads the settings again; SIGTERM and SIGINT end it.\n";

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

// The command line into c; set (when given) gets the settings it names.
void parse_args(int argc, char **argv, config *c, unsigned *set = nullptr) {
  unsigned given = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      fputs(usage_text, stdout);
      exit(0);
    }
    if (strcmp(a, "--version") == 0) {
      puts("kiv-exporter " KIV_EXPORTER_VERSION);
      exit(0);
    }
    if (a[0] != '-' || a[1] == '\0')
      bad_usage("unexpected argument '%s'", a);
    if (a[1] == '-' || a[2] != '\0' || !strchr("slptmeb", a[1]))
      bad_usage("unknown option '%s'", a);
    if (a[1] == 'e') {
      c->scrape.options.per_entry = true;
      given |= config_set_per_entry;
      continue;
    }
    if (i + 1 >= argc)
      bad_usage("no argument for '%s'", a);
    const char *v = argv[++i];
    switch (a[1]) {
      case 's':
        if (!config_text(c->scrape.socket, sizeof c->scrape.socket, v))
          bad_usage("bad socket '%s' (too long)", v);
        given |= config_set_socket;
        break;
      case 'l': {
        bool with_port;
        if (!config_listen(v, &c->http, &with_port))
          bad_usage("bad address '%s' (ADDRESS, ADDRESS:PORT or [ADDRESS]:PORT)", v);
        given |= config_set_listen | (with_port ? static_cast<unsigned>(config_set_port) : 0u);
        break;
      }
      case 'p':
        if (!config_port(v, &c->http.port))
          bad_usage("bad port '%s' (0 to 65535)", v);
        given |= config_set_port;
        break;
      case 't':
        if (!config_deadline(v, &c->scrape.deadline_ms))
          bad_usage("bad deadline '%s' (seconds, 0.01 to 60)", v);
        given |= config_set_timeout;
        break;
      case 'b':
        if (!config_limit(v, &c->scrape.limit))
          bad_usage("bad answer limit '%s' (bytes, 65536 to 1073741824)", v);
        given |= config_set_limit;
        break;
      case 'm': {
        const char *bad;
        size_t bad_len;
        if (!config_methods(v, c->scrape.methods, &bad, &bad_len))
          bad_usage("unknown method '%.*s'", bad, static_cast<int>(bad_len));
        given |= config_set_methods;
        break;
      }
    }
  }
  if (set)
    *set = given;
}

// SIGHUP reads the settings again: the handler only wakes the loop.
struct reload_state {
  int pipe[2];
  uloop_fd fd;
  int argc;
  char **argv;
};
reload_state reload;

void on_sighup(int) {
  int saved = errno;
  char b = 1;
  (void)!write(reload.pipe[1], &b, 1);
  errno = saved;
}

// Defaults, then the UCI package, then the command line; false (after a
// line on stderr) when the package holds a wrong value.
bool settings_load(config *c) {
  config probe;
  config_defaults(&probe);
  unsigned given;
  parse_args(reload.argc, reload.argv, &probe, &given);
  config_defaults(c);
  if (!config_load_uci(c, given))
    return false;
  parse_args(reload.argc, reload.argv, c);
  return true;
}

void on_reload(uloop_fd *u, unsigned) {
  char b[16];
  while (read(u->fd, b, sizeof b) > 0) {}
  config next;
  if (!settings_load(&next)) {
    fputs("kiv-exporter: settings not read again; the old ones stay\n", stderr);
    return;
  }
  if (strcmp(next.http.address, live.http.address) != 0 || next.http.port != live.http.port) {
    if (http_relisten(&next.http)) {
      fprintf(stderr, "kiv-exporter: listening on %s port %d\n", next.http.address, http_port());
    } else {
      next.http = live.http;  // still where it was
    }
  }
  char old_socket[sizeof live.scrape.socket];
  memcpy(old_socket, live.scrape.socket, sizeof old_socket);
  live = next;
  scrape_reconfigured(old_socket);
  fputs("kiv-exporter: settings read again\n", stderr);
}

bool reload_watch(int argc, char **argv) {
  reload.argc = argc;
  reload.argv = argv;
  if (pipe2(reload.pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  reload.fd.fd = reload.pipe[0];
  reload.fd.cb = on_reload;
  uloop_fd_add(&reload.fd, ULOOP_READ);
  struct sigaction sa = {};
  sa.sa_handler = on_sighup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGHUP, &sa, nullptr) == 0;
}

void reload_stop() {
  signal(SIGHUP, SIG_DFL);
  uloop_fd_delete(&reload.fd);
  close(reload.pipe[0]);
  close(reload.pipe[1]);
}

}  // namespace

int main(int argc, char **argv) {
  // A wrong command line is said before anything is read.
  {
    config probe;
    config_defaults(&probe);
    parse_args(argc, argv, &probe);
  }
  reload.argc = argc;
  reload.argv = argv;
  config &cfg = live;
  if (!settings_load(&cfg))
    return 1;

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
    return 1;
  }
  scrape_init(&cfg.scrape);
  if (!reload_watch(argc, argv) || !http_start(&cfg.http)) {
    scrape_shutdown();
    uloop_done();
    return 1;
  }
  fprintf(stderr, "kiv-exporter: listening on %s port %d\n", cfg.http.address, http_port());
  uloop_run();
  http_stop();
  scrape_shutdown();
  reload_stop();
  uloop_done();
  return 0;
}

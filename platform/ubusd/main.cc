// ubusd: the bus daemon. Clients connect to one Unix stream socket,
// register objects and call each other's methods through it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bus.h"

namespace {

void usage() {
  fprintf(stderr, "Usage: ubusd [-s SOCKET]\n  -s SOCKET  socket path (default %s)\n", UBUS_DEFAULT_SOCKET);
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = UBUS_DEFAULT_SOCKET;
  int ch;
  while ((ch = getopt(argc, argv, "s:h")) != -1) {
    switch (ch) {
    case 's':
      path = optarg;
      break;
    default:
      usage();
      return ch == 'h' ? 0 : 1;
    }
  }
  ubusd::bus bus;
  if (!bus.listen_on(path))
    return 1;
  return bus.run();
}

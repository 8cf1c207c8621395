// The daemon's bus connection: waiting for the bus at start, and getting
// back on it with every object when the bus daemon restarts.
#include <unistd.h>

#include <cstdio>

#include "rpcd.h"

namespace {

constexpr int retry_ms = 100;

struct Keeper {
  ubus_context *ctx = nullptr;
  std::string socket;
  uloop_timeout retry = {};
  bool lost_reported = false;
  bool retry_reported = false;
};

Keeper keeper;

const char *socket_arg(const std::string &socket) {
  return socket.empty() ? nullptr : socket.c_str();
}

void bus_retry(uloop_timeout *t) {
  int rc = ubus_reconnect(keeper.ctx, socket_arg(keeper.socket));
  if (rc != 0) {
    if (!keeper.retry_reported)
      std::fprintf(stderr, "rpcd: bus not back yet (%s), retrying\n", ubus_strerror(rc));
    keeper.retry_reported = true;
    uloop_timeout_set(t, retry_ms);
    return;
  }
  ubus_add_uloop(keeper.ctx);
  keeper.lost_reported = false;
  keeper.retry_reported = false;
  std::fprintf(stderr, "rpcd: back on the bus\n");
}

void bus_lost(ubus_context *) {
  if (!keeper.lost_reported)
    std::fprintf(stderr, "rpcd: lost the bus, reconnecting\n");
  keeper.lost_reported = true;
  uloop_timeout_set(&keeper.retry, retry_ms);
}

}  // namespace

ubus_context *rpcd_bus_connect(const std::string &socket) {
  bool told = false;
  for (;;) {
    ubus_context *ctx = ubus_connect(socket_arg(socket));
    if (ctx)
      return ctx;
    if (!told) {
      std::fprintf(stderr, "rpcd: waiting for the bus at %s\n",
                   socket.empty() ? UBUS_DEFAULT_SOCKET : socket.c_str());
      told = true;
    }
    // A short loop run keeps SIGTERM working while we wait.
    uloop_run_timeout(retry_ms);
    if (uloop_cancelled)
      return nullptr;
  }
}

void rpcd_bus_keep(ubus_context *ctx, const std::string &socket) {
  keeper.ctx = ctx;
  keeper.socket = socket;
  keeper.retry.cb = bus_retry;
  ctx->connection_lost = bus_lost;
  ubus_add_uloop(ctx);
}

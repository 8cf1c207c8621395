// The gateway's bus connection: waits for the bus at start and comes back
// when the bus daemon restarts. Calls made meanwhile fail at once.
#include <cstdio>

extern "C" {
#include <libubus.h>
}

#include "gateway.h"

namespace {

constexpr int retry_ms = 200;

ubus_context *ctx;
std::string socket_path;
uloop_timeout retry;

const char *path_arg() {
  return socket_path.empty() ? nullptr : socket_path.c_str();
}

void bus_retry(uloop_timeout *t) {
  if (ubus_reconnect(ctx, path_arg()) != 0) {
    uloop_timeout_set(t, retry_ms);
    return;
  }
  ubus_add_uloop(ctx);
  std::fprintf(stderr, "ubus-http: back on the bus\n");
}

void bus_lost(ubus_context *) {
  std::fprintf(stderr, "ubus-http: lost the bus, reconnecting\n");
  uloop_timeout_set(&retry, retry_ms);
}

}  // namespace

bool gateway_bus_start(const GatewayConfig &cfg) {
  socket_path = cfg.socket;
  bool told = false;
  while (!(ctx = ubus_connect(path_arg()))) {
    if (!told)
      std::fprintf(stderr, "ubus-http: waiting for the bus\n");
    told = true;
    uloop_run_timeout(retry_ms);
    if (uloop_cancelled)
      return false;
  }
  retry.cb = bus_retry;
  ctx->connection_lost = bus_lost;
  ubus_add_uloop(ctx);
  return true;
}

ubus_context *gateway_bus() {
  return ctx;
}

// ubus-http: the bus over HTTP. JSON-RPC 2.0 calls on POST /ubus, each
// checked against the host's sessions before it reaches the bus, and the
// static files of a web page on GET.
#pragma once

#include <functional>
#include <string>

struct ubus_context;

struct GatewayConfig {
  std::string socket;   // the bus socket; empty: the default
  std::string docroot;  // static files
  std::string address = "127.0.0.1";
  int port = 8080;
  int timeout_ms = 30000;  // each bus call
  size_t max_body = 0;     // largest request body
};

// The bus connection, kept across bus restarts (bus.cc).
bool gateway_bus_start(const GatewayConfig &cfg);
ubus_context *gateway_bus();

// One JSON-RPC request body on its way through the bus (rpc.cc). done runs
// once, from the loop or before rpc_start returns, with the HTTP status
// and the response body (empty: nothing to send back).
struct RpcJob;
using RpcDone = std::function<void(int http_status, const std::string &body)>;
RpcJob *rpc_start(const GatewayConfig &cfg, const std::string &body, RpcDone done);
// The client went away: done will not run, the bus calls are dropped.
void rpc_cancel(RpcJob *job);
// The response to a request that could not be read as JSON-RPC at all.
std::string rpc_error_body(int code, const char *message);

// The HTTP side on libmicrohttpd, run from the uloop (http.cc).
bool http_start(const GatewayConfig &cfg);
void http_stop();

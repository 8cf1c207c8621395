// ubus-http: the bus over HTTP. JSON-RPC 2.0 calls on POST /ubus, each
// checked against the host's sessions before it reaches the bus, and the
// static files of a web page on GET. One event loop; nothing in it waits
// on the bus or on a client.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ubus_context;

// The platform's limit for a JSON-RPC request body.
constexpr size_t gateway_max_body = 65536;

struct GatewayConfig {
  std::string socket;   // the bus socket; empty: the default
  std::string docroot;  // static files
  std::string address = "127.0.0.1";
  int port = 8080;
  int timeout_ms = 30000;  // each JSON-RPC request element, lookups included
  bool cors = false;       // answer cross-origin requests (-X)
};

// Milliseconds on the monotonic clock.
int64_t gateway_now_ms();

// The bus connection, kept across bus restarts (bus.cc).
bool gateway_bus_start(const GatewayConfig &cfg);
ubus_context *gateway_bus();
void gateway_bus_stop();
// Whether a message of n bytes can be sent now without waiting for the
// bus daemon to read: a stopped daemon must not stall the loop.
bool gateway_bus_room(size_t n);

// The bus's object table, read by a short-lived child process so that a
// stalled bus daemon stalls only the child (bus.cc).
struct BusObject {
  std::string path;
  uint32_t id = 0;
  std::string signature;  // blob attributes of the methods, as the bus sent them
};
struct BusSnapshot {
  std::vector<BusObject> objects;  // sorted by path
  uint64_t read = 0;               // the number of the read (bus_reads_begun)
};
using BusSnapshotRef = std::shared_ptr<const BusSnapshot>;
const BusObject *bus_snapshot_find(const BusSnapshot &s, std::string_view path);

// Table reads begun so far. A request notes the figure when it comes;
// a read numbered above it began after the request came. (A clock would
// not do: reads and requests come many to a millisecond, and a request
// would wait for the clock to tick.)
uint64_t bus_reads_begun();
// A table read that began after the reads_seen-th: at once when the last
// one did, otherwise cb runs later from the loop (status 0 with a table,
// or the bus status that stopped the read).
struct BusWaiter {
  uint64_t reads_seen = 0;
  void (*cb)(BusWaiter *w, const BusSnapshotRef &snap, int status) = nullptr;
  bool queued = false;
};
BusSnapshotRef bus_snapshot_get(uint64_t reads_seen);
void bus_snapshot_wait(BusWaiter *w);
void bus_snapshot_cancel(BusWaiter *w);

// Where a JSON-RPC answer goes (http.cc): pieces of the answer in order,
// then done. While room() is false the job waits for rpc_resume.
struct RpcOutput {
  virtual bool rpc_room() = 0;
  virtual void rpc_write(std::string_view piece) = 0;
  virtual void rpc_done() = 0;

 protected:
  ~RpcOutput() = default;
};

// One JSON-RPC request body on its way through the bus (rpc.cc). Returns
// the job, or nullptr when it already ended (done ran). reads_seen:
// bus_reads_begun() when the request came; its lookups use a table read
// begun after that.
struct RpcJob;
RpcJob *rpc_start(const GatewayConfig &cfg, std::string body, uint64_t reads_seen, RpcOutput *out);
// The output has room again.
void rpc_resume(RpcJob *job);
// The client went away: done will not run, the bus calls are dropped.
void rpc_cancel(RpcJob *job);
// The response to a request that could not be read as JSON-RPC at all.
std::string rpc_error_body(int code);
// Jobs under way, for the memory handback after a burst.
size_t rpc_jobs();

// JSON text helpers (json_text.cc): a string as the platform's writer
// escapes it, with bytes that are not UTF-8 replaced by U+FFFD so that
// strict parsers take the answer; and the same repair on a whole text.
void json_append_string(std::string *out, std::string_view s);
void json_repair_utf8(std::string *text);

// The HTTP side on the uloop (http.cc).
bool http_start(const GatewayConfig &cfg);
void http_stop();

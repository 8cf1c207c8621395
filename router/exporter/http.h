// The HTTP side: GET /metrics on libmicrohttpd, run from the uloop.
#pragma once

struct http_config {
  char address[64];  // an IPv4 or IPv6 address
  int port;
};

// The most connections kept open; past it the one that has waited
// longest without a request is closed for the newcomer.
inline constexpr unsigned http_max_connections = 32;

// Listens; false (after one line on stderr) when it cannot.
bool http_start(const http_config *cfg);
// Listens where cfg says now, keeping the connections open; on failure
// (one line on stderr) it goes on listening where it did.
bool http_relisten(const http_config *cfg);
// The port listened on (the one the system chose for port 0).
int http_port();
void http_stop();

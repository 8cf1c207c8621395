// The HTTP side: GET /metrics on libmicrohttpd, run from the uloop.
#pragma once

struct http_config {
  const char *address;  // an IPv4 or IPv6 address
  int port;
};

// Listens; false (after one line on stderr) when it cannot.
bool http_start(const http_config *cfg);
// The port listened on (the one the system chose for port 0).
int http_port();
void http_stop();

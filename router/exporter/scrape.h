// One scrape: every chosen method of kiv-rpc called at once over the bus,
// under one deadline. Scrapes that arrive while one runs share it.
#pragma once

#include <stddef.h>

#include "exporter/expo.h"
#include "exporter/metrics.h"

struct scrape_config {
  const char *socket;  // the bus socket; nullptr: the platform's default
  int deadline_ms;
  bool methods[metrics_method_count];  // which methods a scrape calls
  metrics_options options;
  size_t limit;  // the largest answer in bytes
};

// Keeps cfg (it must outlive the exporter); connects to the bus now if it
// can, and again at a scrape when it could not or lost the bus since.
void scrape_init(const scrape_config *cfg);
// Starts a scrape unless one is running. done runs from the loop once the
// scrape has ended (never from inside this call). A deadline_ms above 0
// and below the configured one shortens this scrape's (the scraper's own
// timeout).
void scrape_request(void (*done)(), int deadline_ms = 0);
bool scrape_running();
// The answer of the last scrape that ended, in format f: malloc'd text for
// the caller to free, nullptr without memory.
char *scrape_render(expo_format f, size_t *len);
// Lets the last scrape's replies go once every waiting scrape has its
// answer: a scrape that comes later starts one of its own.
void scrape_release();
// Drops a running scrape and the bus connection.
void scrape_shutdown();

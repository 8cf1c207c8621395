// One scrape: every chosen method of kiv-rpc called at once through the
// bus worker, under one deadline. Scrapes that arrive while one runs share
// it; a method still running from an earlier scrape is not called again.
#pragma once

#include <stddef.h>

#include "exporter/expo.h"
#include "exporter/metrics.h"

struct scrape_config {
  char socket[108];  // the bus socket; empty: the platform's default
  int deadline_ms;
  bool methods[metrics_method_count];  // which methods a scrape calls
  metrics_options options;
  size_t limit;  // the largest answer in bytes
};

// The status of a method that an earlier scrape called and that has not
// ended yet: not a bus status (those are 0 and up).
inline constexpr int scrape_status_running = -1;

// Keeps cfg (it must outlive the exporter).
void scrape_init(const scrape_config *cfg);
// done runs from the loop each time a scrape has ended (never from
// inside a call of this file).
void scrape_on_done(void (*done)());
// Starts a scrape unless one is running. A deadline_ms above 0 and below
// the configured one shortens a new scrape's deadline (the scraper's own
// timeout).
void scrape_request(int deadline_ms = 0);
bool scrape_running();
// Milliseconds until the running scrape's deadline (0: none running).
int scrape_remaining_ms();
// The answer of the running or last ended scrape, in format f: malloc'd
// text for the caller to free, nullptr without memory. Methods that are
// still being waited for count as past the deadline.
char *scrape_render(expo_format f, size_t *len);
// Lets the last scrape's replies go once every waiting scrape has its
// answer: a scrape that comes later starts one of its own.
void scrape_release();
// The settings changed: a new bus socket takes a new bus worker.
void scrape_reconfigured(const char *old_socket);
// Drops a running scrape and the bus worker.
void scrape_shutdown();

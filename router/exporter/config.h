// The exporter's settings: built-in defaults, then the UCI package
// kiv-exporter, then the command line.
#pragma once

#include "exporter/http.h"
#include "exporter/scrape.h"

struct config {
  scrape_config scrape;
  http_config http;
};

void config_defaults(config *c);
// The first section of type "exporter" of /etc/config/kiv-exporter; a
// missing package is no error. false after one line on stderr.
bool config_load_uci(config *c);
// Copies text into a setting of n bytes; false if it does not fit.
bool config_text(char *to, size_t n, const char *text);
// Each value's reader, shared by the command line and UCI: false if the
// text is not one.
bool config_port(const char *text, int *port);
bool config_deadline(const char *text, int *ms);
bool config_limit(const char *text, size_t *bytes);
// A list of method names split at commas or spaces; on failure bad
// points at the first unknown name and bad_len is its length.
bool config_methods(const char *text, bool *methods, const char **bad, size_t *bad_len);

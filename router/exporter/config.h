// The exporter's settings: built-in defaults, then the UCI package
// kiv-exporter, then the command line.
#pragma once

#include "exporter/http.h"
#include "exporter/scrape.h"

struct config {
  scrape_config scrape;
  http_config http;
};

// Each setting, as a bit: the ones the command line gives.
enum config_setting : unsigned {
  config_set_socket = 1u << 0,
  config_set_listen = 1u << 1,
  config_set_port = 1u << 2,
  config_set_timeout = 1u << 3,
  config_set_methods = 1u << 4,
  config_set_per_entry = 1u << 5,
  config_set_limit = 1u << 6,
};

void config_defaults(config *c);
// The first section of type "exporter" of /etc/config/kiv-exporter; a
// missing package is no error. The settings in skip (the command line
// gives them) are not read, so that a wrong value there stops nothing.
// false after one line on stderr per wrong value.
bool config_load_uci(config *c, unsigned skip);
// Where to listen: ADDRESS, ADDRESS:PORT (IPv4) or [ADDRESS]:PORT (IPv6;
// an IPv6 address alone also without brackets). with_port says whether
// the text gave a port; false if it is none of these.
bool config_listen(const char *text, http_config *h, bool *with_port);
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

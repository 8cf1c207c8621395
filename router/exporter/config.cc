#include "exporter/config.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <uci.h>
}

namespace {

constexpr const char *config_uci_name = "kiv-exporter";

bool boolean(const char *text, bool *v) {
  static const char *const yes[] = {"1", "yes", "on", "true", "enabled"};
  static const char *const no[] = {"0", "no", "off", "false", "disabled"};
  for (const char *t : yes)
    if (strcmp(text, t) == 0)
      return *v = true;
  for (const char *f : no) {
    if (strcmp(text, f) == 0) {
      *v = false;
      return true;
    }
  }
  return false;
}

}  // namespace

void config_defaults(config *c) {
  *c = config{};
  c->scrape.deadline_ms = 2000;
  for (bool &m : c->scrape.methods)
    m = true;
  c->scrape.options.per_entry = false;
  // Six bus answers of 1 MiB at most render to a few times that.
  c->scrape.limit = 16u << 20;
  config_text(c->http.address, sizeof c->http.address, "127.0.0.1");
  c->http.port = 9734;
}

bool config_text(char *to, size_t n, const char *text) {
  size_t len = strlen(text);
  if (len >= n)
    return false;
  memcpy(to, text, len + 1);
  return true;
}

bool config_port(const char *text, int *port) {
  char *end;
  long v = strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535)
    return false;
  *port = static_cast<int>(v);
  return true;
}

bool config_deadline(const char *text, int *ms) {
  char *end;
  double v = strtod(text, &end);
  if (!*text || *end || !(v >= 0.01 && v <= 60))
    return false;
  *ms = static_cast<int>(lround(v * 1000));
  return true;
}

bool config_limit(const char *text, size_t *bytes) {
  char *end;
  unsigned long long v = strtoull(text, &end, 10);
  if (!*text || *text == '-' || *end || v < (64u << 10) || v > (1ull << 30))
    return false;
  *bytes = static_cast<size_t>(v);
  return true;
}

bool config_methods(const char *text, bool *methods, const char **bad, size_t *bad_len) {
  bool chosen[metrics_method_count] = {};
  bool any = false;
  for (const char *p = text; *p;) {
    size_t n = strcspn(p, ", ");
    if (n) {
      metrics_method m = metrics_method_of(p, n);
      if (m == metrics_method_count) {
        *bad = p;
        *bad_len = n;
        return false;
      }
      chosen[m] = any = true;
    }
    p += n;
    p += strspn(p, ", ");
  }
  if (!any) {
    *bad = text;
    *bad_len = 0;
    return false;
  }
  memcpy(methods, chosen, sizeof chosen);
  return true;
}

bool config_load_uci(config *c) {
  uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return true;
  uci_package *pkg = nullptr;
  if (uci_load(ctx, config_uci_name, &pkg) != UCI_OK || !pkg) {
    bool missing = ctx->err == UCI_ERR_NOTFOUND;
    if (!missing) {
      char *err = nullptr;
      uci_get_errorstr(ctx, &err, nullptr);
      fprintf(stderr, "kiv-exporter: the UCI package %s cannot be read: %s\n", config_uci_name,
              err ? err : "unknown error");
      free(err);
    }
    uci_free_context(ctx);
    return missing;
  }
  uci_section *s = nullptr;
  uci_element *e;
  uci_foreach_element(&pkg->sections, e) {
    if (strcmp(uci_to_section(e)->type, "exporter") == 0) {
      s = uci_to_section(e);
      break;
    }
  }
  bool ok = true;
  if (s) {
    const char *v;
    if ((v = uci_lookup_option_string(ctx, s, "listen")) &&
        !config_text(c->http.address, sizeof c->http.address, v)) {
      fprintf(stderr, "kiv-exporter: %s: bad listen '%s' (an IP address)\n", config_uci_name, v);
      ok = false;
    }
    if ((v = uci_lookup_option_string(ctx, s, "port")) && !config_port(v, &c->http.port)) {
      fprintf(stderr, "kiv-exporter: %s: bad port '%s' (0 to 65535)\n", config_uci_name, v);
      ok = false;
    }
    if ((v = uci_lookup_option_string(ctx, s, "timeout")) &&
        !config_deadline(v, &c->scrape.deadline_ms)) {
      fprintf(stderr, "kiv-exporter: %s: bad timeout '%s' (seconds, 0.01 to 60)\n", config_uci_name,
              v);
      ok = false;
    }
    if ((v = uci_lookup_option_string(ctx, s, "limit")) && !config_limit(v, &c->scrape.limit)) {
      fprintf(stderr, "kiv-exporter: %s: bad limit '%s' (bytes, 65536 to 1073741824)\n",
              config_uci_name, v);
      ok = false;
    }
    if ((v = uci_lookup_option_string(ctx, s, "socket")) &&
        !config_text(c->scrape.socket, sizeof c->scrape.socket, v)) {
      fprintf(stderr, "kiv-exporter: %s: bad socket '%s' (a path of %zu bytes at most)\n",
              config_uci_name, v, sizeof c->scrape.socket - 1);
      ok = false;
    }
    if ((v = uci_lookup_option_string(ctx, s, "per_entry")) &&
        !boolean(v, &c->scrape.options.per_entry)) {
      fprintf(stderr, "kiv-exporter: %s: bad per_entry '%s' (0 or 1)\n", config_uci_name, v);
      ok = false;
    }
    const char *bad;
    size_t bad_len;
    if ((v = uci_lookup_option_string(ctx, s, "methods")) &&
        !config_methods(v, c->scrape.methods, &bad, &bad_len)) {
      fprintf(stderr, "kiv-exporter: %s: unknown method '%.*s'\n", config_uci_name,
              static_cast<int>(bad_len), bad);
      ok = false;
    }
  }
  uci_free_context(ctx);
  return ok;
}

/*
 * Fills the exporter's settings in three layers: built-in defaults, the UCI package and, through
 * the same parsers, text from elsewhere. The defaults must come first, because a parsed address
 * without a port keeps the port already set. Each parser checks the whole text before it stores
 * anything, so a false return leaves the setting as it was. The UCI loader hands options to these
 * parsers, passes over those named in its skip mask, and goes on after a bad one.
 */
#include "exporter/config.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <uci.h>
}

namespace {

constexpr const char *config_uci_name = "kiv-exporter";

// Matches whole words in lower case only: "On" is neither yes nor no and is refused. The result
// says whether the text was understood; the value goes to *v.
bool boolean(const char *text, bool *v) {
  static const char *const yes[] = {"1", "yes", "on", "true", "enabled"};
  static const char *const no[] = {"0", "no", "off", "false", "disabled"};
  for (const char *t : yes)
    if (strcmp(text, t) == 0)
      return *v = true;
  // Unlike above, the assignment cannot double as the result: it would yield false, which means
  // refused.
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

// n counts the terminator: with n = 4, "abc" fits and "abcd" is refused rather than cut short.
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
  // An empty text parses as 0 with nothing left over, so it needs its own test; *end refuses a
  // tail, as in "80x". A number too big for long saturates and fails the range.
  if (!*text || *end || v < 0 || v > 65535)
    return false;
  *port = static_cast<int>(v);
  return true;
}

bool config_deadline(const char *text, int *ms) {
  char *end;
  double v = strtod(text, &end);
  // The range is written as a negated "inside" test so that NaN, which strtod accepts, fails too.
  // "1.5" is stored as 1500.
  if (!*text || *end || !(v >= 0.01 && v <= 60))
    return false;
  *ms = static_cast<int>(lround(v * 1000));
  return true;
}

bool config_limit(const char *text, size_t *bytes) {
  char *end;
  unsigned long long v = strtoull(text, &end, 10);
  // strtoull takes a minus sign and wraps the number, so a leading one is refused before the range
  // is considered.
  if (!*text || *text == '-' || *end || v < (64u << 10) || v > (1ull << 30))
    return false;
  *bytes = static_cast<size_t>(v);
  return true;
}

namespace {

// Adds the names of text to chosen; false at the first unknown one.
bool methods_add(const char *text, bool *chosen, bool *any, const char **bad, size_t *bad_len) {
  for (const char *p = text; *p;) {
    size_t n = strcspn(p, ", ");
    // n is 0 when the text starts with a separator; later runs of commas and spaces are skipped
    // whole.
    if (n) {
      metrics_method m = metrics_method_of(p, n);
      if (m == metrics_method_count) {
        *bad = p;
        *bad_len = n;
        return false;
      }
      chosen[m] = *any = true;
    }
    p += n;
    p += strspn(p, ", ");
  }
  return true;
}

}  // namespace

bool config_methods(const char *text, bool *methods, const char **bad, size_t *bad_len) {
  bool chosen[metrics_method_count] = {};
  bool any = false;
  if (!methods_add(text, chosen, &any, bad, bad_len))
    return false;
  // Empty text, or separators alone, is refused with a bad_len of 0.
  if (!any) {
    *bad = text;
    *bad_len = 0;
    return false;
  }
  memcpy(methods, chosen, sizeof chosen);
  return true;
}

bool config_listen(const char *text, http_config *h, bool *with_port) {
  char addr[sizeof h->address];
  const char *port = nullptr;
  size_t n;
  if (text[0] == '[') {
    const char *close = strchr(text, ']');
    // After the bracket comes the end or a colon with something behind it: "[::1]:80" gives "::1"
    // and "80", while "[::1]:" is refused.
    if (!close || (close[1] && close[1] != ':') || (close[1] == ':' && !close[2]))
      return false;
    n = static_cast<size_t>(close - text - 1);
    if (n >= sizeof addr)
      return false;
    memcpy(addr, text + 1, n);
    addr[n] = '\0';
    unsigned char bin[16];
    if (inet_pton(AF_INET6, addr, bin) != 1)
      return false;
    port = close[1] ? close + 2 : nullptr;
  } else {
    const char *colon = strchr(text, ':');
    // Exactly one colon means IPv4 with a port; two or more mean a bare IPv6 address, which can
    // carry a port only in brackets.
    bool one_colon = colon && !strchr(colon + 1, ':');
    n = one_colon ? static_cast<size_t>(colon - text) : strlen(text);
    if (n >= sizeof addr)
      return false;
    memcpy(addr, text, n);
    addr[n] = '\0';
    unsigned char bin[16];
    if (inet_pton(one_colon ? AF_INET : AF_INET6, addr, bin) != 1 &&
        (one_colon || inet_pton(AF_INET, addr, bin) != 1))
      return false;
    port = one_colon ? colon + 1 : nullptr;
  }
  int p = h->port;
  if (port && !config_port(port, &p))
    return false;
  memcpy(h->address, addr, n + 1);
  h->port = p;
  *with_port = port != nullptr;
  return true;
}

bool config_load_uci(config *c, unsigned skip) {
  uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return true;
  uci_package *pkg = nullptr;
  if (uci_load(ctx, config_uci_name, &pkg) != UCI_OK || !pkg) {
    // Kept before the context is freed; a missing package counts as success and leaves c
    // unchanged.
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
  // The option's text, unless the command line gives the setting.
  auto option = [&](const char *name, unsigned setting) -> const char * {
    return skip & setting ? nullptr : uci_lookup_option_string(ctx, s, name);
  };
  auto bad = [&](const char *name, const char *v, const char *what) {
    fprintf(stderr, "kiv-exporter: %s: bad %s '%s' (%s)\n", config_uci_name, name, v, what);
    ok = false;
  };
  if (s) {
    const char *v;
    bool with_port;
    if ((v = option("listen", config_set_listen)) && !config_listen(v, &c->http, &with_port))
      bad("listen", v, "ADDRESS, ADDRESS:PORT or [ADDRESS]:PORT");
    if ((v = option("port", config_set_port)) && !config_port(v, &c->http.port))
      bad("port", v, "0 to 65535");
    if ((v = option("timeout", config_set_timeout)) && !config_deadline(v, &c->scrape.deadline_ms))
      bad("timeout", v, "seconds, 0.01 to 60");
    if ((v = option("limit", config_set_limit)) && !config_limit(v, &c->scrape.limit))
      bad("limit", v, "bytes, 65536 to 1073741824");
    if ((v = option("socket", config_set_socket)) &&
        !config_text(c->scrape.socket, sizeof c->scrape.socket, v))
      bad("socket", v, "a path of 107 bytes at most");
    if ((v = option("per_entry", config_set_per_entry)) &&
        !boolean(v, &c->scrape.options.per_entry))
      bad("per_entry", v, "0 or 1");
    // methods: an option of names, or a list (each item may name several).
    uci_option *o = skip & config_set_methods ? nullptr : uci_lookup_option(ctx, s, "methods");
    if (o) {
      // Collected apart, so a valid option replaces the set in c instead of adding to it, and a
      // bad one leaves it alone.
      bool chosen[metrics_method_count] = {};
      bool any = false, good = true;
      const char *bad_name = "";
      size_t bad_len = 0;
      if (o->type == UCI_TYPE_STRING) {
        good = methods_add(o->v.string, chosen, &any, &bad_name, &bad_len);
      } else if (o->type == UCI_TYPE_LIST) {
        uci_element *item;
        uci_foreach_element(&o->v.list, item) {
          // Items after the first failure are passed over, which keeps bad_name on the first
          // unknown name.
          if (good)
            good = methods_add(item->name, chosen, &any, &bad_name, &bad_len);
        }
      }
      if (!good || !any) {
        fprintf(stderr, "kiv-exporter: %s: unknown method '%.*s'\n", config_uci_name,
                static_cast<int>(bad_len), bad_name);
        ok = false;
      } else {
        memcpy(c->scrape.methods, chosen, sizeof chosen);
      }
    }
  }
  // The option texts belong to the context, so it goes only after they have been copied or
  // printed.
  uci_free_context(ctx);
  return ok;
}

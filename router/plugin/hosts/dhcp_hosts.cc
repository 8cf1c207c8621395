// Sources 2 and 3: the fixed hosts of the DHCP server (the "host" sections
// of the package "dhcp"), then the leases. The leases are read only when
// the package could be loaded.
#include <string.h>

#include "core/addr_text.h"
#include "core/mac_parse.h"
#include "hosts/hints.h"

namespace {

// One option of a section; nullptr when it is absent or the lookup fails.
struct uci_option *dhcp_host_option(struct uci_context *ctx, const char *section,
                                    const char *option) {
  struct uci_ptr ptr = {};
  ptr.package = "dhcp";
  ptr.section = section;
  ptr.option = option;
  if (uci_lookup_ptr(ctx, &ptr, nullptr, true) != UCI_OK)
    return nullptr;
  return ptr.o;  // none when the section or option is missing
}

const char *dhcp_host_string(struct uci_context *ctx, const char *section, const char *option) {
  struct uci_option *o = dhcp_host_option(ctx, section, option);
  return (o && o->type == UCI_TYPE_STRING) ? o->v.string : nullptr;
}

struct dhcp_host {
  struct in_addr ipv4;
  bool has_ipv4;
  const char *name;
};

void dhcp_host_apply(struct host_hints *hh, const struct dhcp_host *host, const char *mac_text) {
  uint8_t mac[6];
  struct host_hint *hint = mac_parse(mac_text, mac) ? host_hint_get(hh, mac) : nullptr;
  if (!hint)
    return;
  if (host->has_ipv4)
    host_hint_fill_ipv4(hint, &host->ipv4);
  host_hint_fill_name(hint, host->name);
}

void dhcp_host_section(struct host_hints *hh, struct uci_context *ctx, const char *section) {
  struct dhcp_host host = {};
  const char *ip = dhcp_host_string(ctx, section, "ip");
  host.has_ipv4 = ip && addr_text_parse(AF_INET, ip, &host.ipv4);
  host.name = dhcp_host_string(ctx, section, "name");

  struct uci_option *mac = dhcp_host_option(ctx, section, "mac");
  if (!mac)
    return;
  if (mac->type == UCI_TYPE_STRING) {
    // The words are cut in place; the text belongs to the context, which
    // is released when the sources are done.
    char *save = nullptr;
    for (char *word = strtok_r(mac->v.string, " \t", &save); word;
         word = strtok_r(nullptr, " \t", &save))
      dhcp_host_apply(hh, &host, word);
  } else if (mac->type == UCI_TYPE_LIST) {
    struct uci_element *e;
    uci_foreach_element(&mac->v.list, e)
      dhcp_host_apply(hh, &host, e->name);
  }
}

}  // namespace

void hints_from_dhcp_hosts(struct host_hints *hh, struct uci_context *ctx,
                           struct uci_package *pkg) {
  struct uci_element *e;
  uci_foreach_element(&pkg->sections, e) {
    struct uci_section *s = uci_to_section(e);
    if (s->type && !strcmp(s->type, "host"))
      dhcp_host_section(hh, ctx, s->e.name);
  }
}

void hints_from_dhcp(struct host_hints *hh) {
  struct uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return;
  struct uci_package *pkg = nullptr;
  uci_load(ctx, "dhcp", &pkg);  // only whether a package came back counts
  if (pkg) {
    hints_from_dhcp_hosts(hh, ctx, pkg);
    hints_from_leases(hh);
  }
  uci_free_context(ctx);
}

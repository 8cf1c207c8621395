// The lease files of both DHCP servers as one ordered stream: every dnsmasq
// file first, then every odhcpd file, each group in configuration order.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/file.h"
#include "core/platform.h"
#include "leases/lease.h"

namespace {

struct lease_stream lease_state;
// The line being parsed, and the record it gives
char lease_line[lease_line_size];
struct lease_entry lease_record;

}  // namespace

void lease_close() {
  // last opened, first closed
  while (lease_state.count > 0) {
    lease_state.count--;
    fclose(lease_state.files[lease_state.count].fp);
  }
  free(lease_state.files);
  lease_state.files = nullptr;
  lease_state.current = 0;
}

bool lease_file_add_stream(FILE *fp, bool odhcpd) {
  auto *grown = static_cast<struct lease_file *>(
      realloc(lease_state.files, (lease_state.count + 1) * sizeof(*lease_state.files)));
  if (!grown) {
    fclose(fp);
    return false;
  }
  lease_state.files = grown;
  lease_state.files[lease_state.count] = {fp, odhcpd, file_max_lease};
  lease_state.count++;
  return true;
}

bool lease_file_add(const char *path, bool odhcpd) {
  // /tmp is writable by anyone: only a regular file is a lease file.
  FILE *fp = file_fopen_counted(path, file_max_lease);
  return fp && lease_file_add_stream(fp, odhcpd);
}

void lease_set_now(int64_t now) {
  lease_state.now = now;
}

const struct lease_stream *lease_stream_state() {
  return &lease_state;
}

const struct lease_entry *lease_next_family(int af) {
  while (lease_state.current < lease_state.count) {
    struct lease_file *f = &lease_state.files[lease_state.current];
    if (!file_fgets(lease_line, sizeof(lease_line), f->fp, &f->left)) {
      lease_state.current++;  // the file stays open until lease_close
      continue;
    }
    if (lease_parse_line(lease_line, f->odhcpd, af, lease_state.now, &lease_record))
      return &lease_record;
  }
  return nullptr;
}

const struct lease_entry *lease_next() {
  return lease_next_family(0);
}

namespace {

// Package "dhcp" of ctx, loading it on the first call.
struct uci_package *lease_dhcp_package(struct uci_context *ctx) {
  struct uci_element *e = nullptr;
  struct uci_package *p = nullptr;
  if (uci_lookup_next(ctx, &e, &ctx->root, "dhcp") == UCI_OK && e)
    return uci_to_package(e);
  uci_load(ctx, "dhcp", &p);  // only whether a package came back counts
  return p;
}

bool lease_files_from_uci(struct uci_context *ctx, bool odhcpd) {
  struct uci_package *p = lease_dhcp_package(ctx);
  if (!p)
    return false;

  const char *type = odhcpd ? "odhcpd" : "dnsmasq";
  bool added = false;
  struct uci_element *e;
  uci_foreach_element(&p->sections, e) {
    if (strcmp(uci_to_section(e)->type, type))
      continue;
    struct uci_ptr ptr = {};
    ptr.package = "dhcp";
    ptr.section = e->name;
    ptr.option = "leasefile";
    if (uci_lookup_ptr(ctx, &ptr, nullptr, true) != UCI_OK || !ptr.o ||
        ptr.o->type != UCI_TYPE_STRING)
      continue;
    // every matching section counts; a path named twice is read twice
    if (lease_file_add(ptr.o->v.string, odhcpd))
      added = true;
  }
  return added;
}

}  // namespace

void lease_open() {
  lease_close();
  struct uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return;
  lease_state.now = time(nullptr);
  if (!lease_files_from_uci(ctx, false))
    lease_file_add("/tmp/dhcp.leases", false);
  if (!lease_files_from_uci(ctx, true))
    lease_file_add("/tmp/hosts/odhcpd", true);
  uci_free_context(ctx);
}

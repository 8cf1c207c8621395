// The lease files of both DHCP servers as one ordered stream: every dnsmasq
// file first, then every odhcpd file, each group in configuration order.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/file.h"
#include "core/platform.h"
#include "leases/lease.h"

void lease_stream_init(struct lease_stream *s, bool *failed) {
  s->now = time(nullptr);
  s->count = s->current = 0;
  s->files = nullptr;
  s->failed = failed;
  s->entry = {};
}

void lease_close(struct lease_stream *s) {
  // last opened, first closed
  while (s->count > 0) {
    s->count--;
    fclose(s->files[s->count].fp);
  }
  free(s->files);
  s->files = nullptr;
  s->current = 0;
}

bool lease_file_add_stream(struct lease_stream *s, FILE *fp, bool odhcpd) {
  auto *grown =
      static_cast<struct lease_file *>(realloc(s->files, (s->count + 1) * sizeof(*s->files)));
  if (!grown) {
    fclose(fp);
    return false;
  }
  s->files = grown;
  s->files[s->count] = {fp, odhcpd, file_max_lease};
  s->count++;
  return true;
}

bool lease_file_add(struct lease_stream *s, const char *path, bool odhcpd) {
  // /tmp is writable by anyone: only a regular file is a lease file.
  FILE *fp = file_fopen_counted(path, file_max_lease, s->failed);
  return fp && lease_file_add_stream(s, fp, odhcpd);
}

const struct lease_entry *lease_next_family(struct lease_stream *s, int af) {
  while (s->current < s->count) {
    struct lease_file *f = &s->files[s->current];
    if (!file_fgets(s->line, sizeof(s->line), f->fp, &f->left, s->failed)) {
      s->current++;  // the file stays open until lease_close
      continue;
    }
    if (lease_parse_line(s->line, f->odhcpd, af, s->now, &s->entry))
      return &s->entry;
  }
  return nullptr;
}

const struct lease_entry *lease_next(struct lease_stream *s) {
  return lease_next_family(s, 0);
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

bool lease_files_from_uci(struct lease_stream *s, struct uci_context *ctx, bool odhcpd) {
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
    if (lease_file_add(s, ptr.o->v.string, odhcpd))
      added = true;
  }
  return added;
}

}  // namespace

void lease_open(struct lease_stream *s, bool *failed) {
  lease_stream_init(s, failed);
  struct uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return;
  if (!lease_files_from_uci(s, ctx, false))
    lease_file_add(s, "/tmp/dhcp.leases", false);
  if (!lease_files_from_uci(s, ctx, true))
    lease_file_add(s, "/tmp/hosts/odhcpd", true);
  uci_free_context(ctx);
}

// The lease files of both DHCP servers as one ordered stream: every dnsmasq
// file first, then every odhcpd file, each group in configuration order.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/file.h"
#include "core/platform.h"
#include "leases/lease.h"

namespace {

// Nothing read yet of the file the stream starts on.
void lease_block_reset(struct lease_block *b) {
  b->at = b->len = 0;
  b->read_all = b->read_failed = false;
}

}  // namespace

void lease_stream_init(struct lease_stream *s, bool *failed) {
  s->now = time(nullptr);
  s->count = s->current = 0;
  s->files = nullptr;
  s->failed = failed;
  lease_block_reset(&s->in);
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
  // The stream's block is the only buffer a read needs: stdio's would be
  // a second copy of every byte.
  setvbuf(fp, nullptr, _IONBF, 0);
  s->files[s->count] = {fp, odhcpd, file_max_lease};
  s->count++;
  return true;
}

bool lease_file_add(struct lease_stream *s, const char *path, bool odhcpd) {
  // /tmp is writable by anyone: only a regular file is a lease file.
  FILE *fp = file_fopen_counted(path, file_max_lease, s->failed);
  return fp && lease_file_add_stream(s, fp, odhcpd);
}

void lease_rewind(struct lease_stream *s, uint32_t file) {
  for (uint32_t i = file; i < s->count; i++) {
    rewind(s->files[i].fp);
    s->files[i].left = file_max_lease;
  }
  s->current = file < s->count ? file : s->count;
  lease_block_reset(&s->in);
}

namespace {

// Moves what is left of the block to its start and reads as much of fp
// after it as fits; false once nothing more comes: at the end of the file,
// or after a read error, which marks it failed.
bool lease_block_fill(struct lease_block *b, FILE *fp, bool *failed) {
  if (b->read_all)
    return false;
  size_t have = b->len - b->at;
  memmove(b->block, b->block + b->at, have);
  size_t want = lease_block_size - have;
  size_t n = fread_unlocked(b->block + have, 1, want, fp);
  b->at = 0;
  b->len = static_cast<uint32_t>(have + n);
  if (n < want) {
    b->read_all = true;
    if (ferror_unlocked(fp))
      *failed = b->read_failed = true;
  }
  return n > 0;
}

// The next line of file f, cut as fgets(line, lease_line_size, fp) cuts
// it (up to and with its newline, or 511 bytes of a longer line; the last
// line of the file may lack its newline), with a NUL at *end in place of
// the newline; nullptr at the end of the file, when the file grows past
// its limit and after a read error (then the line the error cut short is
// lost, as with fgets).
char *lease_block_line(struct lease_stream *s, struct lease_file *f, char **end) {
  constexpr size_t piece = lease_line_size - 1;
  struct lease_block *b = &s->in;
  for (;;) {
    char *p = b->block + b->at;
    size_t have = b->len - b->at;
    auto *nl = static_cast<char *>(memchr(p, '\n', have < piece ? have : piece));
    size_t len = nl ? static_cast<size_t>(nl + 1 - p) : have >= piece ? piece : 0;
    if (!len && lease_block_fill(b, f->fp, s->failed))
      continue;  // the line goes on in what was read
    if (!len && (b->read_failed || !have))
      return nullptr;
    if (!len)
      len = have;         // the last line, without its newline
    if (len > f->left) {  // the file grew past its limit: it failed
      *s->failed = true;
      f->left = 0;
      return nullptr;
    }
    f->left -= len;
    b->at += static_cast<uint32_t>(len);
    if (nl) {
      *nl = '\0';
      *end = nl;
      return p;
    }
    if (b->at == b->len) {  // the block's last byte: its NUL fits after it
      *end = p + len;
      **end = '\0';
      return p;
    }
    // a piece of a longer line: the next piece starts right after it
    memcpy(s->line, p, len);
    *end = s->line + len;
    **end = '\0';
    return s->line;
  }
}

}  // namespace

const struct lease_entry *lease_next_family(struct lease_stream *s, int af) {
  while (s->current < s->count) {
    struct lease_file *f = &s->files[s->current];
    char *end;
    char *line = lease_block_line(s, f, &end);
    if (!line) {
      s->current++;  // the file stays open until lease_close
      lease_block_reset(&s->in);
      continue;
    }
    if (lease_parse_text(line, end, f->odhcpd, af, s->now, &s->entry))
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

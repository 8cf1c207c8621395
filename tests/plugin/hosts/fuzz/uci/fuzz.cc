// A UCI file as package "dhcp": the parser of libuci, then the lookups the
// plugin makes on it (the lease file options, the dhcp host sections).
#include <stdio.h>
#include <unistd.h>

#include "hosts/hints.h"
#include "tests/harness/fuzz.h"

extern "C" {
#include <uci.h>
}

namespace {

// Writes the input as the file dhcp in a temporary folder, loads it through libuci and, when a
// package comes out, looks up leasefile in each section and then builds and writes a host table
// from the package. The folder is made on the first run and kept for the process, and each run
// overwrites the file of the run before.
const char *fuzz_dir() {
  static char dir[4096];
  // mkdtemp fills in the X's in place, so a non-empty first byte means the folder's name is
  // already there.
  if (!dir[0]) {
    snprintf(dir, sizeof(dir), "%s/kiv-fuzz-uci.XXXXXX",
             getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    fuzz_check(mkdtemp(dir) != nullptr, "temporary folder");
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[4200];
  snprintf(path, sizeof(path), "%s/dhcp", fuzz_dir());
  FILE *f = fopen(path, "w");
  fuzz_check(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "write the package");

  struct uci_context *ctx = uci_alloc_context();
  fuzz_check(ctx != nullptr, "context");
  uci_set_confdir(ctx, fuzz_dir());
  struct uci_package *pkg = nullptr;
  uci_load(ctx, "dhcp", &pkg);
  if (pkg) {
    struct uci_element *e;
    uci_foreach_element(&pkg->sections, e) {
      struct uci_section *s = uci_to_section(e);
      fuzz_check(s->type != nullptr && e->name != nullptr, "section type and name");
      // Cleared for each section, since the lookup writes what it finds into the same struct.
      struct uci_ptr ptr = {};
      ptr.package = "dhcp";
      ptr.section = e->name;
      ptr.option = "leasefile";
      if (uci_lookup_ptr(ctx, &ptr, nullptr, true) == UCI_OK && ptr.o &&
          ptr.o->type == UCI_TYPE_STRING)
        fuzz_check(ptr.o->v.string != nullptr, "option text");
    }
    auto *dr = static_cast<struct host_hints *>(calloc(1, sizeof(struct host_hints)));
    blob_buf_init(&dr->rq.buf, 0);
    host_hints_init(dr);
    hints_from_dhcp_hosts(dr, ctx, pkg);
    host_hints_write(dr);
    blob_buf_free(&dr->rq.buf);
    free(dr);
  }
  uci_free_context(ctx);
  return 0;
}

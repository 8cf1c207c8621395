/*
 * Writes a text to a file, has libuci load it, and turns the package back into text that a test
 * can compare whole. load_text() empties its directory first, so nothing from an earlier load
 * remains, and leaves the context in the caller's Loaded, which frees it. dump() follows list
 * order, so order counts in a comparison.
 */
#include "uci_util.h"

#include <filesystem>
#include <fstream>

namespace uci_test {

std::string fresh_dir(const std::string &name) {
  std::string dir = std::string(UCI_TEST_DIR) + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void write(const std::string &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Written by size, so NUL bytes in the text reach the file.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string dump(const uci_package *p) {
  std::string out;
  uci_element *se;
  uci_foreach_element(&p->sections, se) {
    uci_section *s = uci_to_section(se);
    out += s->anonymous ? "@" + std::string(s->type) : std::string(se->name);
    out += "=" + std::string(s->type) + "\n";
    uci_element *oe;
    uci_foreach_element(&s->options, oe) {
      uci_option *o = uci_to_option(oe);
      out += "  " + std::string(oe->name) + "=";
      if (o->type == UCI_TYPE_STRING) {
        out += "'" + std::string(o->v.string) + "'";
      } else {
        out += "[";
        uci_element *ie;
        bool first = true;
        uci_foreach_element(&o->v.list, ie) {
          // Items a and b give 'a','b'.
          out += (first ? "'" : ",'") + std::string(ie->name) + "'";
          first = false;
        }
        out += "]";
      }
      out += "\n";
    }
  }
  return out;
}

void load_text(Loaded &l, std::string_view text) {
  std::string dir = fresh_dir("load");
  write(dir + "/test", text);
  l.ctx = uci_alloc_context();
  uci_set_confdir(l.ctx, dir.c_str());
  l.err = uci_load(l.ctx, "test", &l.p);
  l.line = l.ctx->errline;
}

}  // namespace uci_test

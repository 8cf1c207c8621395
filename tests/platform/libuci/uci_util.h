// Helpers of the libuci tests: fixture directories and a text dump of a
// loaded package that a test compares as a whole.
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <uci.h>
}

namespace uci_test {

// A fresh, empty directory below the test's build folder.
std::string fresh_dir(const std::string &name);
void write(const std::string &path, std::string_view text);

// One line per section "name=type" ("@" before the name when anonymous,
// generated names shown as "@type"), then one per option
// "  name='value'" or "  name=['a','b']".
std::string dump(const uci_package *p);

// Loads text as package "test" from a fresh directory; nullptr on failure,
// with the error code and line in err / line.
struct Loaded {
  uci_context *ctx = nullptr;
  uci_package *p = nullptr;
  int err = 0;
  int line = 0;
  ~Loaded() { uci_free_context(ctx); }
};
void load_text(Loaded &l, std::string_view text);

}  // namespace uci_test

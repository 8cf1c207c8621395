// A private folder in the test's working folder (the build tree), for
// sysfs-like trees read without mounting anything.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace netdev_test {

// Creates a uniquely named directory below the current working directory, holds a descriptor on it
// for the object's lifetime, and deletes the tree at the end. The writers take paths relative to
// that root and create missing parent folders first. Copying is off because two owners would close
// and remove the same things twice.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::current_path() / "netdev-scratch-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so tmpl holds the real name only after this call.
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp " + tmpl);
    path_ = tmpl;
    fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Scratch() {
    close(fd_);
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  const std::string &path() const { return path_; }
  int fd() const { return fd_; }

  void file(const std::string &rel, std::string_view text) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void dir(const std::string &rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / rel);
  }
  // target is stored as given and need not exist; a relative one resolves from the link's own
  // folder.
  void link(const std::string &rel, const std::string &target) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace netdev_test

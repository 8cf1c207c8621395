// Logins: the "login" sections of the UCI package "rpcd". A section names
// its user (option username), the password as a crypt(3) hash or as
// "$p$<user>" for that user's hash in /etc/shadow (option password), and
// the access groups it may read and write (list read, list write).
#include <crypt.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <uci.h>
}

#include "session.h"

namespace {

// Hashed in place of a missing user's hash, so that an unknown user costs
// what a known one does. No password matches it: crypt never yields "!".
constexpr const char *dummy_hash =
    "$6$kivrpcdummysalt$9mJ3R2lW3b1n0c4yZf8QhVtKxUe6sPa5dGrN7oLqIw2HjYkT1uBzCvXm0ESFgDA."
    "iO4ePlhRnwsbMc6aQ3";

// The entries of a list option; a plain option grants nothing.
std::vector<std::string> option_list(uci_context *ctx, uci_section *s, const char *name) {
  std::vector<std::string> out;
  uci_option *o = uci_lookup_option(ctx, s, name);
  if (!o || o->type != UCI_TYPE_LIST)
    return out;
  uci_element *e;
  uci_foreach_element(&o->v.list, e)
    out.emplace_back(e->name);
  return out;
}

// The hash field of user's line in /etc/shadow, or empty.
std::string shadow_hash(const std::string &user) {
  std::string hash;
  FILE *f = std::fopen("/etc/shadow", "re");
  if (!f)
    return hash;
  char *line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    char *colon = std::strchr(line, ':');
    if (!colon || static_cast<size_t>(colon - line) != user.size() ||
        std::memcmp(line, user.data(), user.size()) != 0)
      continue;
    char *start = colon + 1, *end = std::strpbrk(start, ":\n");
    hash.assign(start, end ? static_cast<size_t>(end - start) : std::strlen(start));
    break;
  }
  // The buffer held a hash: clear it before it goes back to the heap.
  if (line)
    explicit_bzero(line, cap);
  std::free(line);
  std::fclose(f);
  return hash;
}

// Whether password hashes to hash. A hash crypt cannot use (empty, "*",
// "!" for locked accounts) matches nothing, yet still costs one hashing.
bool password_matches(const std::string &password, const std::string &hash) {
  bool usable = hash.size() > 1 && hash[0] == '$';
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char *out = crypt_r(password.c_str(), usable ? hash.c_str() : dummy_hash, data.get());
  bool ok = usable && out && out[0] != '*' && login_equal(out, hash);
  explicit_bzero(data.get(), sizeof *data);
  return ok;
}

}  // namespace

bool login_equal(std::string_view a, std::string_view b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  volatile unsigned char diff = a.size() != b.size();
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = diff | (x ^ y);
  }
  return diff == 0;
}

bool login_permits(const LoginUser *user, std::string_view perm, const std::string &group) {
  if (!user)
    return group == "unauthenticated";
  const auto &patterns = perm == "read" ? user->read : user->write;
  // A denial wins over any grant of the same list.
  for (const auto &p : patterns) {
    if (p.empty() || p[0] != '!')
      continue;
    size_t at = 1;
    while (at < p.size() && std::isspace(static_cast<unsigned char>(p[at])))
      at++;
    if (at < p.size() && fnmatch(p.c_str() + at, group.c_str(), 0) == 0)
      return false;
  }
  for (const auto &p : patterns)
    if (!p.empty() && p[0] != '!' && fnmatch(p.c_str(), group.c_str(), 0) == 0)
      return true;
  // Who may write a group may also read it.
  return perm == "read" && login_permits(user, "write", group);
}

bool login_check(const std::string &username, const std::string &password, LoginUser *user) {
  uci_context *ctx = uci_alloc_context();
  if (!ctx)
    return false;
  uci_package *p = nullptr;
  bool found = false;
  std::string hash;
  if (uci_load(ctx, "rpcd", &p) == UCI_OK) {
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
      uci_section *s = uci_to_section(e);
      if (std::strcmp(s->type, "login") != 0)
        continue;
      const char *name = uci_lookup_option_string(ctx, s, "username");
      if (!name || !login_equal(name, username))
        continue;
      const char *pw = uci_lookup_option_string(ctx, s, "password");
      hash = pw ? pw : "";
      user->username = name;
      user->read = option_list(ctx, s, "read");
      user->write = option_list(ctx, s, "write");
      found = true;
      break;
    }
  }
  uci_free_context(ctx);
  if (found && hash.compare(0, 3, "$p$") == 0)
    hash = shadow_hash(hash.substr(3));
  bool ok = password_matches(password, found ? hash : std::string());
  explicit_bzero(hash.data(), hash.size());
  return found && ok;
}

std::string session_new_id() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof raw) {
    // Kernels without getrandom: the same source through its device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    got = 0;
    while (fd >= 0 && got < sizeof raw) {
      ssize_t n = read(fd, raw + got, sizeof raw - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    if (fd >= 0)
      close(fd);
    if (got < sizeof raw)
      return "";
  }
  static const char hex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (size_t i = 0; i < sizeof raw; i++) {
    id[2 * i] = hex[raw[i] >> 4];
    id[2 * i + 1] = hex[raw[i] & 15];
  }
  return id;
}

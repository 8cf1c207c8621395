// The access files of ubusd (acl.h).
#include "acl.h"

#include <glob.h>
#include <grp.h>
#include <json-c/json.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <utility>

namespace ubusd {

namespace {

// Supplementary groups of the peer, as /proc shows them.
void cred_groups(pid_t pid, std::vector<gid_t> *groups) {
  char path[64], line[1024];
  snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  // When /proc cannot be read the list stays empty, and the client can then match a group rule
  // through its primary gid alone.
  FILE *f = fopen(path, "re");
  if (!f)
    return;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "Groups:", 7))
      continue;
    char *p = line + 7, *end;
    // strtoul skips the blanks before a number and leaves end at p when no digits follow, which
    // ends the loop: "Groups:\t10 20 \n" yields 10, then 20.
    for (unsigned long g; (g = strtoul(p, &end, 10)), end != p; p = end)
      groups->push_back(static_cast<gid_t>(g));
    break;
  }
  fclose(f);
}

// Only a file root owns and no one else may change counts.
bool acl_file_trusted(const char *path) {
  struct stat st;
  // stat follows symbolic links, so owner and mode are those of the target. A directory named like
  // a rule file drops out here without a message.
  if (stat(path, &st) || !S_ISREG(st.st_mode))
    return false;
  if (st.st_uid || st.st_gid) {
    fprintf(stderr, "ubusd: %s has wrong owner\n", path);
    return false;
  }
  // Mode 0644 or 0600 passes; 0664 fails on the group's write bit and 0755 on the execute bit for
  // others.
  if (st.st_mode & (S_IWOTH | S_IWGRP | S_IXOTH)) {
    fprintf(stderr, "ubusd: %s has wrong permissions\n", path);
    return false;
  }
  return true;
}

}  // namespace

bool acl_client_cred(int fd, client_cred *cred) {
  struct ucred uc;
  socklen_t len = sizeof(uc);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len))
    return false;
  cred->uid = uc.uid;
  cred->gid = uc.gid;
  // Root may do everything, whatever its entries say: what follows opens
  // files, which a daemon out of descriptors cannot, and matters only for
  // the others.
  if (!uc.uid)
    return true;
  if (!getpwuid(uc.uid) || !getgrgid(uc.gid))
    return false;
  cred_groups(uc.pid, &cred->groups);
  return true;
}

void acl_client_names(const client_cred &cred, std::string *user, std::string *group) {
  // getpwuid returns storage that libc reuses, so the name is copied at once. Without an entry the
  // caller's string is left as it was.
  if (const struct passwd *pw = getpwuid(cred.uid))
    *user = pw->pw_name;
  if (const struct group *gr = getgrgid(cred.gid))
    *group = gr->gr_name;
}

namespace {

bool acl_is(json_object *o, const char *key, json_type type, json_object **v) {
  // The value is borrowed from o and must not be released by the caller; use it only after a true
  // result, since a value of the wrong type is stored in *v too.
  return json_object_object_get_ex(o, key, v) && json_object_is_type(*v, type);
}

// The names of an array of strings, each passed to add.
template <typename F>
void acl_each_string(json_object *array, F add) {
  for (size_t k = 0; k < json_object_array_length(array); k++) {
    json_object *name = json_object_array_get_idx(array, k);
    if (json_object_is_type(name, json_type_string))
      add(json_object_get_string(name));
  }
}

}  // namespace

// The pointer returned goes into rules_ and holds until the next add, which may move the vector,
// so callers finish with one rule before adding another. "net*" becomes key "net" with prefix set;
// a lone "*" becomes an empty prefix, which matches any name.
acl_rules::rule *acl_rules::add(const char *object, long uid, long gid) {
  size_t n = strlen(object);
  if (!n)
    return nullptr;
  rule r;
  r.prefix = object[n - 1] == '*';
  r.key.assign(object, r.prefix ? n - 1 : n);
  r.uid = uid;
  r.gid = gid;
  rules_.push_back(std::move(r));
  return &rules_.back();
}

// One file: one user or, without one, one group (an unknown name is
// root's), and what its clients may call and publish.
void acl_rules::add_file(json_object *root) {
  // -1 marks the side the file does not name; matches() tests for it before comparing. When both
  // keys are present, "user" wins and "group" is not read.
  long uid = -1, gid = -1;
  json_object *v;
  if (acl_is(root, "user", json_type_string, &v)) {
    struct passwd *pw = getpwnam(json_object_get_string(v));
    uid = pw ? static_cast<long>(pw->pw_uid) : 0;
  } else if (acl_is(root, "group", json_type_string, &v)) {
    struct group *gr = getgrnam(json_object_get_string(v));
    gid = gr ? static_cast<long>(gr->gr_gid) : 0;
  } else {
    return;
  }
  if (acl_is(root, "access", json_type_object, &v)) {
    json_object_object_foreach(v, object, entry) {
      json_object *m, *other;
      if (!json_object_is_type(entry, json_type_object))
        continue;
      // An entry counts with methods, tags or an "acl" table.
      bool has_methods = acl_is(entry, "methods", json_type_array, &m);
      // An entry with just tags or "acl" still makes a rule, but its method list is empty, so
      // may_call gets no grant from it.
      if (!has_methods && !acl_is(entry, "tags", json_type_array, &other) &&
          !acl_is(entry, "acl", json_type_object, &other))
        continue;
      rule *r = add(object, uid, gid);
      if (!r)
        continue;
      r->access = true;
      if (has_methods)
        acl_each_string(m, [r](const char *name) { r->methods.emplace_back(name); });
    }
  }
  constexpr std::pair<const char *, bool rule::*> lists[] = {
      {"publish", &rule::publish}, {"listen", &rule::listen}, {"send", &rule::send}};
  for (const auto &list : lists) {
    bool rule::*what = list.second;
    if (acl_is(root, list.first, json_type_array, &v))
      acl_each_string(v, [&](const char *object) {
        // Each string becomes a rule of its own with access left false, so may_call passes over
        // it.
        if (rule *r = add(object, uid, gid))
          r->*what = true;
      });
  }
}

void acl_rules::load(const std::string &dir) {
  // Cleared before the search, so loading again replaces the old rules, and a folder without
  // matching files leaves none: then only root is allowed anything.
  rules_.clear();
  std::string pattern = dir + "/*.json";
  glob_t gl;
  if (glob(pattern.c_str(), GLOB_NOESCAPE | GLOB_MARK, nullptr, &gl))
    return;
  for (size_t i = 0; i < gl.gl_pathc; i++) {
    const char *path = gl.gl_pathv[i];
    if (!acl_file_trusted(path))
      continue;
    json_object *root = json_object_from_file(path);
    if (root && json_object_is_type(root, json_type_object))
      add_file(root);
    else
      fprintf(stderr, "ubusd: failed to parse %s\n", path);
    // The rules hold their own copies of the strings, so the tree can go now; json-c accepts null
    // here after a failed parse.
    json_object_put(root);
  }
  globfree(&gl);
}

bool acl_rules::matches(const rule &r, const client_cred &c, const std::string &object) const {
  // A name shorter than the prefix fails as well: "ne" compared with "net" is unequal.
  if (r.prefix ? object.compare(0, r.key.size(), r.key) != 0 : object != r.key)
    return false;
  if (r.uid != -1 && static_cast<long>(c.uid) == r.uid)
    return true;
  // A user rule whose uid did not match ends here, as its gid is -1.
  if (r.gid == -1)
    return false;
  if (static_cast<long>(c.gid) == r.gid)
    return true;
  for (gid_t g : c.groups)
    if (static_cast<long>(g) == r.gid)
      return true;
  return false;
}

bool acl_rules::may_call(const client_cred &c, const std::string &object,
                         const char *method) const {
  if (!c.uid)
    return true;
  // Rules only grant, so their order does not matter and the first match decides. A method is
  // compared whole: "*" stands for all, but "get*" would match just a method of that very name.
  for (const rule &r : rules_) {
    if (!r.access || !matches(r, c, object))
      continue;
    for (const std::string &m : r.methods)
      if (m == "*" || m == method)
        return true;
  }
  return false;
}

// The member pointer picks which flag a rule must carry, so the three checks below share one
// search.
bool acl_rules::may(const client_cred &c, const std::string &name, bool rule::*what) const {
  if (!c.uid)
    return true;
  for (const rule &r : rules_)
    if (r.*what && matches(r, c, name))
      return true;
  return false;
}

bool acl_rules::may_publish(const client_cred &c, const std::string &object) const {
  return may(c, object, &rule::publish);
}

// event_listen cuts the '*' off before asking, so a request for "net*" is judged as the name
// "net".
bool acl_rules::may_listen(const client_cred &c, const std::string &pattern) const {
  return may(c, pattern, &rule::listen);
}

bool acl_rules::may_send(const client_cred &c, const std::string &type) const {
  return may(c, type, &rule::send);
}

}  // namespace ubusd

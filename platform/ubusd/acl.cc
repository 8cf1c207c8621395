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

namespace ubusd {

namespace {

// Supplementary groups of the peer, as /proc shows them.
void cred_groups(pid_t pid, std::vector<gid_t> *groups) {
  char path[64], line[1024];
  snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f)
    return;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "Groups:", 7))
      continue;
    char *p = line + 7, *end;
    for (unsigned long g; (g = strtoul(p, &end, 10)), end != p; p = end)
      groups->push_back(static_cast<gid_t>(g));
    break;
  }
  fclose(f);
}

// Only a file root owns and no one else may change counts.
bool acl_file_trusted(const char *path) {
  struct stat st;
  if (stat(path, &st) || !S_ISREG(st.st_mode))
    return false;
  if (st.st_uid || st.st_gid) {
    fprintf(stderr, "ubusd: %s has wrong owner\n", path);
    return false;
  }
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

void acl_rules::load(const std::string &dir) {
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
    if (!root || !json_object_is_type(root, json_type_object)) {
      fprintf(stderr, "ubusd: failed to parse %s\n", path);
      json_object_put(root);
      continue;
    }
    // One user or, without one, one group; an unknown name is root's.
    long uid = -1, gid = -1;
    json_object *v;
    if (json_object_object_get_ex(root, "user", &v) && json_object_is_type(v, json_type_string)) {
      struct passwd *pw = getpwnam(json_object_get_string(v));
      uid = pw ? static_cast<long>(pw->pw_uid) : 0;
    } else if (json_object_object_get_ex(root, "group", &v) &&
               json_object_is_type(v, json_type_string)) {
      struct group *gr = getgrnam(json_object_get_string(v));
      gid = gr ? static_cast<long>(gr->gr_gid) : 0;
    } else {
      json_object_put(root);
      continue;
    }
    auto add = [&](const char *object) -> rule * {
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
    };
    if (json_object_object_get_ex(root, "access", &v) && json_object_is_type(v, json_type_object)) {
      json_object_object_foreach(v, object, entry) {
        json_object *m;
        if (!json_object_is_type(entry, json_type_object))
          continue;
        bool has_methods = json_object_object_get_ex(entry, "methods", &m) &&
                           json_object_is_type(m, json_type_array);
        json_object *other;
        bool has_other = (json_object_object_get_ex(entry, "tags", &other) &&
                          json_object_is_type(other, json_type_array)) ||
                         (json_object_object_get_ex(entry, "acl", &other) &&
                          json_object_is_type(other, json_type_object));
        if (!has_methods && !has_other)
          continue;
        rule *r = add(object);
        if (!r)
          continue;
        r->access = true;
        for (size_t k = 0; has_methods && k < json_object_array_length(m); k++) {
          json_object *name = json_object_array_get_idx(m, k);
          if (json_object_is_type(name, json_type_string))
            r->methods.emplace_back(json_object_get_string(name));
        }
      }
    }
    if (json_object_object_get_ex(root, "publish", &v) && json_object_is_type(v, json_type_array)) {
      for (size_t k = 0; k < json_object_array_length(v); k++) {
        json_object *name = json_object_array_get_idx(v, k);
        if (!json_object_is_type(name, json_type_string))
          continue;
        if (rule *r = add(json_object_get_string(name)))
          r->publish = true;
      }
    }
    json_object_put(root);
  }
  globfree(&gl);
}

bool acl_rules::matches(const rule &r, const client_cred &c, const std::string &object) const {
  if (r.prefix ? object.compare(0, r.key.size(), r.key) != 0 : object != r.key)
    return false;
  if (r.uid != -1 && static_cast<long>(c.uid) == r.uid)
    return true;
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
  for (const rule &r : rules_) {
    if (!r.access || !matches(r, c, object))
      continue;
    for (const std::string &m : r.methods)
      if (m == "*" || m == method)
        return true;
  }
  return false;
}

bool acl_rules::may_publish(const client_cred &c, const std::string &object) const {
  if (!c.uid)
    return true;
  for (const rule &r : rules_)
    if (r.publish && matches(r, c, object))
      return true;
  return false;
}

}  // namespace ubusd

// Access-rule files: a JSON object of groups, each with a "description"
// and "read"/"write" objects mapping a scope to its rules. A scope's rules
// are either an object (object name -> list of function names, as for
// "ubus") or a list of object names, which then grants the function
// "read" or "write" after the section it stands in (as for "uci").
#include <dirent.h>
#include <fnmatch.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace {

// Turns access-rule files into a table of grants and answers questions about it. acl_setup reads
// the folder and hands each group to acl_add_group, which leaves out sections that login_permits
// refuses and passes the scopes of the others to acl_add_scope. Every rule goes in through
// acl_grant, which keeps a scope sorted by key and free of duplicates. acl_revoke and acl_allows
// work on the same table, which the caller owns. Values of an unexpected JSON type inside a file
// are passed over without losing the rest of it.
void acl_add_scope(AclTable &table, const char *scope, json_object *rules, const char *perm) {
  if (json_object_is_type(rules, json_type_array)) {
    size_t n = json_object_array_length(rules);
    for (size_t i = 0; i < n; i++) {
      json_object *o = json_object_array_get_idx(rules, i);
      if (json_object_is_type(o, json_type_string))
        acl_grant(table, scope, json_object_get_string(o), perm);
    }
    return;
  }
  if (!json_object_is_type(rules, json_type_object))
    return;
  json_object_object_foreach(rules, object, functions) {
    if (!json_object_is_type(functions, json_type_array))
      continue;
    size_t n = json_object_array_length(functions);
    for (size_t i = 0; i < n; i++) {
      json_object *f = json_object_array_get_idx(functions, i);
      if (json_object_is_type(f, json_type_string))
        acl_grant(table, scope, object, json_object_get_string(f));
    }
  }
}

void acl_add_group(AclTable &table, const char *name, json_object *group, const LoginUser *user) {
  json_object_object_foreach(group, perm, scopes) {
    if (!json_object_is_type(scopes, json_type_object))
      continue;
    // login_permits checks any perm other than "read" against the write list, so members with
    // other names must be stopped here.
    if (std::strcmp(perm, "read") != 0 && std::strcmp(perm, "write") != 0)
      continue;
    if (!login_permits(user, perm, name))
      continue;
    json_object_object_foreach(scopes, scope, rules) {
      acl_add_scope(table, scope, rules, perm);
      // Clients learn which groups they have without testing each rule.
      acl_grant(table, "access-group", name, perm);
    }
  }
}

// The length test keeps name + n - 5 inside the string: "a.json" has 6 characters and is compared
// from offset 1.
bool is_json_file(const char *name) {
  size_t n = std::strlen(name);
  return name[0] != '.' && n > 5 && std::strcmp(name + n - 5, ".json") == 0;
}

// "network.*" gives 8 and so the key "network."; "*" gives 0, and its empty key sorts before all
// others.
size_t acl_key_len(const std::string &object) {
  return std::strcspn(object.c_str(), "*?[");
}

}  // namespace

void acl_grant(AclTable &table, const std::string &scope, const std::string &object,
               const std::string &function) {
  auto &rules = table[scope];
  for (const auto &r : rules)
    if (r.object == object && r.function == function)
      return;
  AclRule rule{object.substr(0, acl_key_len(object)), object, function};
  // upper_bound finds the place after the rules of an equal key, which keeps them in the order of
  // granting.
  auto at = std::upper_bound(rules.begin(), rules.end(), rule,
                             [](const AclRule &a, const AclRule &b) { return a.key < b.key; });
  rules.insert(at, std::move(rule));
}

void acl_revoke(AclTable &table, const std::string &scope, const char *object,
                const char *function) {
  auto s = table.find(scope);
  if (s == table.end())
    return;
  if (object && function) {
    auto &rules = s->second;
    // Patterns are compared as text here, not matched: revoking "*" leaves a rule for "network" in
    // place.
    rules.erase(std::remove_if(
                    rules.begin(), rules.end(),
                    [&](const AclRule &r) { return r.object == object && r.function == function; }),
                rules.end());
  }
  if (!object || s->second.empty())
    table.erase(s);
}

bool acl_allows(const AclTable &table, const std::string &scope, const std::string &object,
                const std::string &function) {
  auto s = table.find(scope);
  if (s == table.end())
    return false;
  for (const auto &r : s->second)
    if (fnmatch(r.object.c_str(), object.c_str(), FNM_NOESCAPE) == 0 &&
        fnmatch(r.function.c_str(), function.c_str(), FNM_NOESCAPE) == 0)
      return true;
  return false;
}

void acl_setup(AclTable &table, const std::string &dir, const LoginUser *user) {
  std::vector<std::string> names;
  // A folder that cannot be opened yields no names and leaves the table as it was.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (is_json_file(e->d_name))
        names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    std::string path = dir + "/" + name;
    json_object *root = json_object_from_file(path.c_str());
    if (!root || !json_object_is_type(root, json_type_object)) {
      std::fprintf(stderr, "rpcd: access rules %s: not a JSON object, skipped\n", path.c_str());
      json_object_put(root);
      continue;
    }
    json_object_object_foreach(root, gname, group) {
      if (json_object_is_type(group, json_type_object))
        acl_add_group(table, gname, group, user);
    }
    // Frees the names and strings borrowed from root; acl_grant has stored its own copies by now.
    json_object_put(root);
  }
}

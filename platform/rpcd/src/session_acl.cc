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

void acl_add_scope(AclTable &table, const char *scope, json_object *rules, const char *section) {
  auto &objects = table[scope];
  if (json_object_is_type(rules, json_type_array)) {
    size_t n = json_object_array_length(rules);
    for (size_t i = 0; i < n; i++) {
      json_object *o = json_object_array_get_idx(rules, i);
      if (json_object_is_type(o, json_type_string))
        objects[json_object_get_string(o)].insert(section);
    }
    return;
  }
  if (!json_object_is_type(rules, json_type_object))
    return;
  json_object_object_foreach(rules, object, functions) {
    if (!json_object_is_type(functions, json_type_array))
      continue;
    auto &set = objects[object];
    size_t n = json_object_array_length(functions);
    for (size_t i = 0; i < n; i++) {
      json_object *f = json_object_array_get_idx(functions, i);
      if (json_object_is_type(f, json_type_string))
        set.insert(json_object_get_string(f));
    }
  }
}

void acl_add_section(AclTable &table, json_object *group, const char *section) {
  json_object *scopes;
  if (!json_object_object_get_ex(group, section, &scopes) ||
      !json_object_is_type(scopes, json_type_object))
    return;
  json_object_object_foreach(scopes, scope, rules) acl_add_scope(table, scope, rules, section);
}

bool is_json_file(const char *name) {
  size_t n = std::strlen(name);
  return name[0] != '.' && n > 5 && std::strcmp(name + n - 5, ".json") == 0;
}

}  // namespace

std::map<std::string, AclGroup> acl_load(const std::string &dir) {
  std::map<std::string, AclGroup> groups;
  std::vector<std::string> names;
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
      if (!json_object_is_type(group, json_type_object))
        continue;
      AclGroup &g = groups[gname];
      acl_add_section(g.read, group, "read");
      acl_add_section(g.write, group, "write");
    }
    json_object_put(root);
  }
  return groups;
}

void acl_merge(AclTable &into, const AclTable &from) {
  for (const auto &[scope, objects] : from)
    for (const auto &[object, functions] : objects)
      into[scope][object].insert(functions.begin(), functions.end());
}

bool acl_allows(const AclTable &table, const std::string &scope, const std::string &object,
                const std::string &function) {
  auto s = table.find(scope);
  if (s == table.end())
    return false;
  for (const auto &[opat, functions] : s->second) {
    if (fnmatch(opat.c_str(), object.c_str(), 0) != 0)
      continue;
    for (const auto &fpat : functions)
      if (fnmatch(fpat.c_str(), function.c_str(), 0) == 0)
        return true;
  }
  return false;
}

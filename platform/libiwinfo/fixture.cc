/*
 * Holds one parsed JSON table and answers lookups by name and operation from it. Nothing is found
 * until fixture_load succeeds, and values handed out belong to the table, so they last only until
 * the next load or drop.
 */
#include "fixture.h"

#include <json-c/json.h>
#include <stdlib.h>

namespace iwinfo_stub {
namespace {

json_object *loaded = nullptr;

json_object *fixture_entry(const char *name) {
  json_object *entry = nullptr;
  if (!loaded || !name || !json_object_object_get_ex(loaded, name, &entry))
    return nullptr;
  return json_object_is_type(entry, json_type_object) ? entry : nullptr;
}

}  // namespace

void fixture_drop() {
  if (loaded)
    json_object_put(loaded);
  loaded = nullptr;
}

bool fixture_load() {
  // Dropping first means that a failed load leaves no old table behind.
  fixture_drop();
  const char *path = getenv("IWINFO_FIXTURE");
  if (!path || !*path)
    return false;
  json_object *root = json_object_from_file(path);
  if (!root || !json_object_is_type(root, json_type_object)) {
    if (root)
      json_object_put(root);
    return false;
  }
  loaded = root;
  return true;
}

bool fixture_has(const char *name) {
  return fixture_entry(name) != nullptr;
}

int fixture_value(const char *name, const char *op, json_object **value) {
  json_object *entry = fixture_entry(name);
  json_object *v = nullptr;
  if (!entry || !json_object_object_get_ex(entry, op, &v) || !v)
    return -1;
  json_object *fail = nullptr;
  if (json_object_is_type(v, json_type_object) && json_object_object_get_ex(v, "fail", &fail)) {
    int code = json_object_get_int(fail);
    // {"fail": 0} becomes -1, because 0 would tell the caller that *value is set.
    return code ? code : -1;
  }
  *value = v;
  return 0;
}

}  // namespace iwinfo_stub

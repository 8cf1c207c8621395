// Replies as json-c trees for end-to-end checks. The typed form of a reply
// (b:1, i32:5, ...) becomes a tree whose scalars are the strings "#b:1",
// "#i32:5"..., so one lookup checks a value and its blobmsg type together.
#pragma once

#include <json-c/json.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace netdev_test {

struct json_put {
  void operator()(json_object *o) const { json_object_put(o); }
};
using json_ptr = std::unique_ptr<json_object, json_put>;

json_ptr json_parse(const std::string &text);  // nullptr when malformed
json_ptr typed_tree(const std::string &typed);

// The member at the path of keys; nullptr where one is missing.
json_object *at(json_object *o, std::initializer_list<std::string> path);
// A string's text, a scalar's JSON text otherwise, "<absent>" for nullptr.
std::string text(json_object *o);
// The keys of a table, in order.
std::vector<std::string> keys(json_object *o);
// The texts of an array's elements.
std::vector<std::string> texts(json_object *o);

}  // namespace netdev_test

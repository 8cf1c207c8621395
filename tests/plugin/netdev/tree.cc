/*
 * Turns reply text into json-c trees and reads parts of them back as plain strings. typed_tree
 * rewrites the typed form into valid JSON and hands it to json_parse; at then walks the tree, and
 * text, keys and texts flatten what it finds. The returned json_ptr owns the whole tree, while at
 * only lends pointers into it, so the owner must outlive them.
 */
#include "tests/plugin/netdev/tree.h"

#include <string.h>

namespace netdev_test {

json_ptr json_parse(const std::string &text) {
  json_tokener *tok = json_tokener_new();
  json_object *o = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
  if (json_tokener_get_error(tok) != json_tokener_success) {
    json_object_put(o);
    o = nullptr;
  }
  json_tokener_free(tok);
  return json_ptr(o);
}

// {"up":b:1,"ids":[i32:5]} becomes {"up":"#b:1","ids":["#i32:5"]}; strings and punctuation pass
// through as they are.
json_ptr typed_tree(const std::string &typed) {
  std::string out;
  for (size_t i = 0; i < typed.size();) {
    char c = typed[i];
    if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      size_t j = i + 1;
      while (j < typed.size() && typed[j] != '"')
        j += typed[j] == '\\' ? 2 : 1;
      out.append(typed, i, j + 1 - i);
      i = j + 1;
    } else if (strchr("{}[],:", c)) {
      out += c;
      i++;
    } else {
      // The colon is no stop here, which keeps i32:5 in one piece.
      size_t j = typed.find_first_of(",}]", i);
      if (j == std::string::npos)
        j = typed.size();
      out += "\"#" + typed.substr(i, j - i) + "\"";
      i = j;
    }
  }
  return json_parse(out);
}

// In an array the key is a decimal index, and stoul throws on a key that is no number.
json_object *at(json_object *o, std::initializer_list<std::string> path) {
  for (const std::string &k : path) {
    if (!o)
      return nullptr;
    if (json_object_is_type(o, json_type_array)) {
      size_t n = std::stoul(k);
      o = n < json_object_array_length(o) ? json_object_array_get_idx(o, n) : nullptr;
    } else if (!json_object_object_get_ex(o, k.c_str(), &o)) {
      return nullptr;
    }
  }
  return o;
}

std::string text(json_object *o) {
  if (!o)
    return "<absent>";
  if (json_object_is_type(o, json_type_string))
    return json_object_get_string(o);
  return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::vector<std::string> keys(json_object *o) {
  std::vector<std::string> out;
  if (o && json_object_is_type(o, json_type_object)) {
    json_object_object_foreach(o, k, v) {
      (void)v;
      out.push_back(k);
    }
  }
  return out;
}

std::vector<std::string> texts(json_object *o) {
  std::vector<std::string> out;
  if (o && json_object_is_type(o, json_type_array))
    for (size_t i = 0; i < json_object_array_length(o); i++)
      out.push_back(text(json_object_array_get_idx(o, i)));
  return out;
}

}  // namespace netdev_test

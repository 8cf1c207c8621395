// Records of libubox's AVL trees, the plugin's one kind of keyed table:
// keyed by a text that lives in the record's own heap block, behind it
// (calloc_a), so that one free() releases both; or by a key that lives
// elsewhere (a name in a list that the tree indexes), for which the tree
// takes one of the comparisons here or avl_strcmp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/platform.h"

// A zeroed record of size bytes whose first member is its struct avl_node,
// followed by a copy of the key_size bytes at key (the terminator
// included), inserted into tree; nullptr when there is no memory. The
// caller has looked the key up first: the tree may hold no equal key.
struct avl_node *keyed_node_insert(struct avl_tree *tree, size_t size, const char *key,
                                   size_t key_size);

// The same for a record of type T whose member node leads it.
template <class T>
T *keyed_node_insert(struct avl_tree *tree, const char *key, size_t key_size) {
  static_assert(offsetof(T, node) == 0, "the node leads the record");
  struct avl_node *node = keyed_node_insert(tree, sizeof(T), key, key_size);
  return node ? container_of(node, T, node) : nullptr;
}

// The record of type T whose member node holds key in tree, or nullptr.
template <class T>
T *keyed_node_find(const struct avl_tree *tree, const void *key) {
  struct avl_node *found = avl_find(tree, key);
  return found ? container_of(found, T, node) : nullptr;
}

// The order of int32_t keys, as avl_init takes a comparison.
int keyed_node_cmp_int32(const void *a, const void *b, void *ptr);

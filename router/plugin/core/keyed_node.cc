/*
 * Builds tree records with their key text in the same heap block, and orders integer keys.
 */
#include "core/keyed_node.h"

#include <string.h>

struct avl_node *keyed_node_insert(struct avl_tree *tree, size_t size, const char *key,
                                   size_t key_size) {
  char *copy = nullptr;
  auto *node = static_cast<struct avl_node *>(calloc_a(size, &copy, key_size));
  if (!node)
    return nullptr;
  memcpy(copy, key, key_size);
  node->key = copy;
  avl_insert(tree, node);
  return node;
}

int keyed_node_cmp_int32(const void *a, const void *b, void *) {
  int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  // Subtracting could overflow: INT32_MIN against 1 gives 0 - 1 = -1 here.
  return (x > y) - (x < y);
}

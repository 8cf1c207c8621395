#include <libubox/avl.h>
extern "C" {
void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr)
{
	INIT_LIST_HEAD(&tree->list_head);
	tree->root = NULL;
	tree->count = 0;
	tree->comp = comp;
	tree->allow_dups = allow_dups;
	tree->cmp_ptr = ptr;
}
struct avl_node *avl_find(const struct avl_tree *, const void *) { return NULL; }
struct avl_node *avl_find_greaterequal(const struct avl_tree *, const void *) { return NULL; }
struct avl_node *avl_find_lessequal(const struct avl_tree *, const void *) { return NULL; }
int avl_insert(struct avl_tree *, struct avl_node *) { return -1; }
void avl_delete(struct avl_tree *, struct avl_node *) {}
}

/*
 * Balanced binary search trees (AVL) with the node embedded in the
 * owner. Besides the tree links, every node sits on an ordered list, so
 * walks are plain list walks in comparison order. With allow_dups, equal
 * keys are kept in insertion order.
 */
#ifndef LIBUBOX_AVL_H
#define LIBUBOX_AVL_H

#include <stdbool.h>
#include <stddef.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct avl_node {
	/* position on the tree's ordered list */
	struct list_head list;
	struct avl_node *parent;
	struct avl_node *left;
	struct avl_node *right;
	/* the key; the tree never copies or frees it */
	const void *key;
	/* height of the right subtree minus that of the left one */
	signed char balance;
	/* first of a run of equal keys */
	bool leader;
};

/* Returns <0, 0 or >0 as k1 sorts before, with or after k2. */
typedef int (*avl_tree_comp)(const void *k1, const void *k2, void *ptr);

struct avl_tree {
	struct list_head list_head;
	struct avl_node *root;
	unsigned int count;
	bool allow_dups;
	avl_tree_comp comp;
	void *cmp_ptr;
};

#define AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)                             \
	{                                                                              \
		LIST_HEAD_INIT(_name.list_head), NULL, 0, _allow_dups, _comp, _cmp_ptr \
	}

#define AVL_TREE(_name, _comp, _allow_dups, _cmp_ptr) \
	struct avl_tree _name = AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr);
/* The first node whose key equals key, or NULL. */
struct avl_node *avl_find(const struct avl_tree *tree, const void *key);
/* The first node with the smallest key >= key, or NULL. */
struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key);
/* The last node with the largest key <= key, or NULL. */
struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key);
/* 0 on success, -1 when the key exists and duplicates are not allowed. */
int avl_insert(struct avl_tree *tree, struct avl_node *node);
void avl_delete(struct avl_tree *tree, struct avl_node *node);

static inline bool avl_is_first(const struct avl_tree *tree, const struct avl_node *node)
{
	return tree->list_head.next == &node->list;
}

static inline bool avl_is_last(const struct avl_tree *tree, const struct avl_node *node)
{
	return tree->list_head.prev == &node->list;
}

static inline bool avl_is_empty(const struct avl_tree *tree)
{
	return tree->count == 0;
}

/* Element (owner) access; element is only used for its type. */
#define avl_first_element(tree, element, node_member) \
	container_of((tree)->list_head.next, __typeof__(*(element)), node_member.list)
#define avl_last_element(tree, element, node_member) \
	container_of((tree)->list_head.prev, __typeof__(*(element)), node_member.list)
#define avl_next_element(element, node_member) \
	container_of((&(element)->node_member.list)->next, __typeof__(*(element)), node_member.list)
#define avl_prev_element(element, node_member) \
	container_of((&(element)->node_member.list)->prev, __typeof__(*(element)), node_member.list)

enum avl_find_mode {
	AVL_FIND_EQUAL,
	AVL_FIND_GREATEREQUAL,
	AVL_FIND_LESSEQUAL,
};

/* Finds a node by mode and returns its owner at offset, or NULL. */
static inline void *__avl_find_element(const struct avl_tree *tree, const void *key, size_t offset,
				       enum avl_find_mode mode)
{
	struct avl_node *node;

	if (mode == AVL_FIND_GREATEREQUAL)
		node = avl_find_greaterequal(tree, key);
	else if (mode == AVL_FIND_LESSEQUAL)
		node = avl_find_lessequal(tree, key);
	else
		node = avl_find(tree, key);
	return node ? (void *)((char *)node - offset) : NULL;
}

/* The element with key, or NULL; element is only used for its type. */
#define avl_find_element(tree, key, element, node_member) \
	((__typeof__(*(element)) *)__avl_find_element(    \
		tree, key, offsetof(__typeof__(*(element)), node_member), AVL_FIND_EQUAL))
#define avl_find_ge_element(tree, key, element, node_member) \
	((__typeof__(*(element)) *)__avl_find_element(       \
		tree, key, offsetof(__typeof__(*(element)), node_member), AVL_FIND_GREATEREQUAL))
#define avl_find_le_element(tree, key, element, node_member) \
	((__typeof__(*(element)) *)__avl_find_element(       \
		tree, key, offsetof(__typeof__(*(element)), node_member), AVL_FIND_LESSEQUAL))

/* Walks elements from first to last (both included). */
#define avl_for_element_range(first, last, element, node_member)                             \
	for (element = (first); element->node_member.list.prev != &(last)->node_member.list; \
	     element = avl_next_element(element, node_member))

#define avl_for_each_element(tree, element, node_member)              \
	for (element = avl_first_element(tree, element, node_member); \
	     &(element)->node_member.list != &(tree)->list_head;      \
	     element = avl_next_element(element, node_member))

#define avl_for_each_element_reverse(tree, element, node_member)     \
	for (element = avl_last_element(tree, element, node_member); \
	     &(element)->node_member.list != &(tree)->list_head;     \
	     element = avl_prev_element(element, node_member))

/* As avl_for_each_element; the body may delete (and free) element. */
#define avl_for_each_element_safe(tree, element, node_member, ptr)    \
	for (element = avl_first_element(tree, element, node_member), \
	    ptr = avl_next_element(element, node_member);             \
	     &(element)->node_member.list != &(tree)->list_head;      \
	     element = ptr, ptr = avl_next_element(ptr, node_member))

#define avl_for_each_element_reverse_safe(tree, element, node_member, ptr) \
	for (element = avl_last_element(tree, element, node_member),       \
	    ptr = avl_prev_element(element, node_member);                  \
	     &(element)->node_member.list != &(tree)->list_head;           \
	     element = ptr, ptr = avl_prev_element(ptr, node_member))

/*
 * Empties the tree and visits every former element once, in order; the
 * body should free it. The tree is valid (empty) when the walk ends.
 */
#define avl_remove_all_elements(tree, element, node_member, ptr)                                  \
	for (element = avl_first_element(tree, element, node_member),                             \
	    ptr = avl_next_element(element, node_member), (tree)->root = NULL, (tree)->count = 0; \
	     &(element)->node_member.list != &(tree)->list_head                                   \
		     ? 1                                                                          \
		     : (INIT_LIST_HEAD(&(tree)->list_head), 0);                                   \
	     element = ptr, ptr = avl_next_element(ptr, node_member))

#ifdef __cplusplus
}
#endif

#endif

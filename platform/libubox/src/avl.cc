// AVL trees with parent links and balance factors (right minus left
// height). Nodes also sit on an ordered list, which the walks use; equal
// keys (when allowed) go right of their equals, so they keep insertion
// order.
#include <libubox/avl.h>

namespace {

int node_cmp(const struct avl_tree *tree, const void *k1, const void *k2)
{
	return tree->comp(k1, k2, tree->cmp_ptr);
}

// Puts child where old was under parent (or at the root).
void replace_child(struct avl_tree *tree, struct avl_node *parent, struct avl_node *old,
		   struct avl_node *child)
{
	if (!parent)
		tree->root = child;
	else if (parent->left == old)
		parent->left = child;
	else
		parent->right = child;
	if (child)
		child->parent = parent;
}

int max0(int v)
{
	return v > 0 ? v : 0;
}

int min0(int v)
{
	return v < 0 ? v : 0;
}

// The balance updates below hold for any balance of x and its child,
// so the same rotations serve insertion and deletion.
struct avl_node *rotate_left(struct avl_tree *tree, struct avl_node *x)
{
	struct avl_node *z = x->right;

	replace_child(tree, x->parent, x, z);
	x->right = z->left;
	if (x->right)
		x->right->parent = x;
	z->left = x;
	x->parent = z;

	int xb = x->balance - 1 - max0(z->balance);
	int zb = z->balance - 1 + min0(xb);
	x->balance = static_cast<signed char>(xb);
	z->balance = static_cast<signed char>(zb);
	return z;
}

struct avl_node *rotate_right(struct avl_tree *tree, struct avl_node *x)
{
	struct avl_node *z = x->left;

	replace_child(tree, x->parent, x, z);
	x->left = z->right;
	if (x->left)
		x->left->parent = x;
	z->right = x;
	x->parent = z;

	int xb = x->balance + 1 - min0(z->balance);
	int zb = z->balance + 1 + max0(xb);
	x->balance = static_cast<signed char>(xb);
	z->balance = static_cast<signed char>(zb);
	return z;
}

// Restores balance at a node of balance +-2; returns the subtree's new root.
struct avl_node *rebalance(struct avl_tree *tree, struct avl_node *node)
{
	if (node->balance < 0) {
		if (node->left->balance > 0)
			rotate_left(tree, node->left);
		return rotate_right(tree, node);
	}
	if (node->right->balance < 0)
		rotate_right(tree, node->right);
	return rotate_left(tree, node);
}

// The subtree of child under parent grew by one level.
void retrace_insert(struct avl_tree *tree, struct avl_node *child)
{
	for (struct avl_node *p = child->parent; p; child = p, p = p->parent) {
		p->balance = static_cast<signed char>(p->balance + (child == p->left ? -1 : 1));
		if (p->balance == 0)
			return;
		if (p->balance == 2 || p->balance == -2) {
			rebalance(tree, p);
			return;
		}
	}
}

// The left (or right) subtree of p shrank by one level.
void retrace_delete(struct avl_tree *tree, struct avl_node *p, bool left)
{
	while (p) {
		p->balance = static_cast<signed char>(p->balance + (left ? 1 : -1));
		if (p->balance == 1 || p->balance == -1)
			return;
		if (p->balance == 2 || p->balance == -2) {
			p = rebalance(tree, p);
			if (p->balance != 0)
				return;
		}
		struct avl_node *parent = p->parent;
		if (parent)
			left = parent->left == p;
		p = parent;
	}
}

}  // namespace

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

struct avl_node *avl_find(const struct avl_tree *tree, const void *key)
{
	struct avl_node *found = NULL;

	for (struct avl_node *n = tree->root; n;) {
		int cmp = node_cmp(tree, key, n->key);
		if (cmp == 0)
			found = n;
		n = cmp <= 0 ? n->left : n->right;
	}
	return found;
}

struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key)
{
	struct avl_node *found = NULL;

	for (struct avl_node *n = tree->root; n;) {
		if (node_cmp(tree, key, n->key) <= 0) {
			found = n;
			n = n->left;
		} else {
			n = n->right;
		}
	}
	return found;
}

struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key)
{
	struct avl_node *found = NULL;

	for (struct avl_node *n = tree->root; n;) {
		if (node_cmp(tree, key, n->key) >= 0) {
			found = n;
			n = n->right;
		} else {
			n = n->left;
		}
	}
	return found;
}

int avl_insert(struct avl_tree *tree, struct avl_node *node)
{
	struct avl_node *parent = NULL;
	bool left = false;
	bool equal_before = false;

	for (struct avl_node *n = tree->root; n;) {
		int cmp = node_cmp(tree, node->key, n->key);
		if (cmp == 0 && !tree->allow_dups)
			return -1;
		parent = n;
		left = cmp < 0;
		if (cmp == 0)
			equal_before = true;
		n = left ? n->left : n->right;
	}

	node->parent = parent;
	node->left = NULL;
	node->right = NULL;
	node->balance = 0;
	node->leader = true;
	if (!parent) {
		tree->root = node;
		list_add(&node->list, &tree->list_head);
	} else if (left) {
		parent->left = node;
		list_add_tail(&node->list, &parent->list);
	} else {
		parent->right = node;
		list_add(&node->list, &parent->list);
	}
	// An equal key before it means node follows its run of equals.
	if (equal_before) {
		struct avl_node *prev = container_of(node->list.prev, struct avl_node, list);
		node->leader = !(&prev->list != &tree->list_head &&
				 node_cmp(tree, prev->key, node->key) == 0);
	}
	tree->count++;
	retrace_insert(tree, node);
	return 0;
}

void avl_delete(struct avl_tree *tree, struct avl_node *node)
{
	struct avl_node *parent = node->parent;

	if (node->leader && !list_is_last(&node->list, &tree->list_head)) {
		struct avl_node *next = container_of(node->list.next, struct avl_node, list);
		if (node_cmp(tree, next->key, node->key) == 0)
			next->leader = true;
	}
	list_del(&node->list);
	tree->count--;

	if (node->left && node->right) {
		// Put the in-order successor in node's place.
		struct avl_node *succ = node->right;
		while (succ->left)
			succ = succ->left;

		struct avl_node *start;
		bool left;
		if (succ == node->right) {
			start = succ;
			left = false;
		} else {
			start = succ->parent;
			left = true;
			start->left = succ->right;
			if (succ->right)
				succ->right->parent = start;
			succ->right = node->right;
			succ->right->parent = succ;
		}
		succ->left = node->left;
		succ->left->parent = succ;
		succ->balance = node->balance;
		replace_child(tree, parent, node, succ);
		retrace_delete(tree, start, left);
	} else {
		struct avl_node *child = node->left ? node->left : node->right;
		bool left = parent && parent->left == node;

		replace_child(tree, parent, node, child);
		retrace_delete(tree, parent, left);
	}
	node->parent = node->left = node->right = NULL;
}

}  // extern "C"

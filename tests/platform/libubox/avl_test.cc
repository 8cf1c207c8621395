// The AVL tree against std::map / std::multimap on random keys, with the
// tree's shape (heights, balance factors, parent links) checked as it
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
}

namespace {

// node.key has to point at key, so an item must stay at its address while it is in a tree. serial
// tells items with equal keys apart.
struct item {
	int key;
	int serial;
	struct avl_node node;
};

int int_cmp(const void *k1, const void *k2, void *ptr)
{
	// ptr is the last argument given to avl_init: a counter of comparisons, or null for none.
	if (ptr)
		++*static_cast<long *>(ptr);
	int a = *static_cast<const int *>(k1);
	int b = *static_cast<const int *>(k2);
	// Gives -1, 0 or 1 by comparing, since a - b could overflow.
	return a < b ? -1 : a > b;
}

// Height of the subtree at n; fails the test on a broken invariant.
int check_shape(const struct avl_node *n, const struct avl_node *parent, unsigned *count)
{
	if (!n)
		return 0;
	EXPECT_EQ(n->parent, parent);
	int hl = check_shape(n->left, n, count);
	int hr = check_shape(n->right, n, count);
	// Heights are worked out afresh from the leaves, so a wrong stored balance cannot hide. A node
	// with a single right leaf must have 1 - 0 = 1.
	EXPECT_EQ(n->balance, hr - hl);
	EXPECT_LE(std::abs(hr - hl), 1);
	++*count;
	return 1 + std::max(hl, hr);
}

void check_tree(const struct avl_tree *tree)
{
	unsigned count = 0;
	// Counting the nodes reached from the root finds any that a rotation lost. For 2000 nodes the
	// height bound below comes to 15 + 1 = 16.
	int height = check_shape(tree->root, nullptr, &count);
	EXPECT_EQ(count, tree->count);
	// An AVL tree of n nodes is at most about 1.44 log2(n + 2) high.
	EXPECT_LE(height, static_cast<int>(1.45 * std::log2(count + 2.0)) + 1);
}

// Walks the list that links the elements in order, which check_shape does not look at, so a test
// needs both to cover the tree.
std::vector<std::pair<int, int>> walk(struct avl_tree *tree)
{
	std::vector<std::pair<int, int>> out;
	struct item *it;
	avl_for_each_element(tree, it, node)
		out.emplace_back(it->key, it->serial);
	return out;
}

std::vector<std::pair<int, int>> walk_reverse(struct avl_tree *tree)
{
	std::vector<std::pair<int, int>> out;
	struct item *it;
	avl_for_each_element_reverse(tree, it, node)
		out.emplace_back(it->key, it->serial);
	return out;
}

}  // namespace

TEST(Avl, MatchesMapOnRandomKeys)
{
	std::mt19937 rng(12345);
	std::uniform_int_distribution<int> keys(0, 3000);
	long compares = 0;
	struct avl_tree tree;
	avl_init(&tree, int_cmp, false, &compares);

	std::map<int, std::unique_ptr<item>> ref;
	for (int step = 0; step < 20000; step++) {
		int k = keys(rng);
		auto found = ref.find(k);
		// probe is never read. It only gives the macro the type of the element to return.
		struct item *probe = nullptr;
		struct item *hit = avl_find_element(&tree, &k, probe, node);
		ASSERT_EQ(hit, found == ref.end() ? nullptr : found->second.get());

		// Two steps in three try to insert, and the rest delete the key if it is present, so the
		// tree grows and then hovers while both paths run.
		if (rng() % 3 != 0) {
			auto it = std::make_unique<item>();
			it->key = k;
			it->serial = step;
			it->node.key = &it->key;
			int ret = avl_insert(&tree, &it->node);
			if (found != ref.end()) {
				// A tree without duplicates refuses the key and keeps its old item. The new one is
				// still owned by it and is freed at the end of the block.
				ASSERT_EQ(ret, -1);
			} else {
				ASSERT_EQ(ret, 0);
				// Moving the unique_ptr does not move the item, so the node already linked into
				// the tree stays valid.
				ref[k] = std::move(it);
			}
		} else if (found != ref.end()) {
			// Must come before the erase, which frees the item that holds this node.
			avl_delete(&tree, &found->second->node);
			ref.erase(found);
		}
		if (step % 1000 == 0)
			check_tree(&tree);
		ASSERT_EQ(tree.count, ref.size());
	}
	check_tree(&tree);

	std::vector<std::pair<int, int>> want;
	for (auto &[k, v] : ref)
		want.emplace_back(k, v->serial);
	EXPECT_EQ(walk(&tree), want);
	std::reverse(want.begin(), want.end());
	EXPECT_EQ(walk_reverse(&tree), want);

	// O(log n): about 2000 live keys take a few dozen comparisons per step.
	EXPECT_LT(compares, 20000L * 2 * 30);

	// Nearest-key lookups.
	for (int k = -1; k <= 3001; k += 7) {
		struct item *probe = nullptr;
		auto ge = ref.lower_bound(k);
		struct item *got = avl_find_ge_element(&tree, &k, probe, node);
		EXPECT_EQ(got, ge == ref.end() ? nullptr : ge->second.get());
		// upper_bound gives the first key above k, so the one before it is the largest not above
		// k. With keys 10 and 20 and k = 15, the lookups must give 20 and 10. At begin there is no
		// such key and null is expected.
		auto le = ref.upper_bound(k);
		struct item *want_le = le == ref.begin() ? nullptr : std::prev(le)->second.get();
		EXPECT_EQ(avl_find_le_element(&tree, &k, probe, node), want_le);
	}
}

// Equal keys sit together in insertion order (as in std::multimap);
// avl_find gives the first of them.
TEST(Avl, DuplicatesKeepInsertionOrder)
{
	std::mt19937 rng(777);
	struct avl_tree tree;
	avl_init(&tree, int_cmp, true, nullptr);
	std::multimap<int, item *> ref;
	// store owns the items, while ref and the tree hold plain pointers to them.
	std::vector<std::unique_ptr<item>> store;

	for (int i = 0; i < 5000; i++) {
		auto it = std::make_unique<item>();
		it->key = static_cast<int>(rng() % 50);
		it->serial = i;
		it->node.key = &it->key;
		ASSERT_EQ(avl_insert(&tree, &it->node), 0);
		ref.emplace(it->key, it.get());
		store.push_back(std::move(it));
	}
	for (int i = 0; i < 2000; i++) {
		size_t pick = rng() % store.size();
		if (!store[pick])
			continue;
		auto range = ref.equal_range(store[pick]->key);
		for (auto r = range.first; r != range.second; ++r)
			if (r->second == store[pick].get()) {
				// Erasing by iterator removes this one item, where erasing by key would drop its
				// equals too. The loop must then stop, as r is no longer valid.
				ref.erase(r);
				break;
			}
		avl_delete(&tree, &store[pick]->node);
		store[pick].reset();
	}
	check_tree(&tree);

	std::vector<std::pair<int, int>> want;
	for (auto &[k, v] : ref)
		want.emplace_back(k, v->serial);
	EXPECT_EQ(walk(&tree), want);

	for (int k = 0; k < 50; k++) {
		struct item *probe = nullptr;
		auto first = ref.find(k);
		struct item *got = avl_find_element(&tree, &k, probe, node);
		EXPECT_EQ(got, first == ref.end() ? nullptr : first->second) << k;
		if (got) {
			// leader marks the first of a group of equal keys. When that one is deleted, the mark
			// has to pass to the next.
			EXPECT_TRUE(got->node.leader);
		}
	}
}

// Deleting (and freeing) the current element while walking.
TEST(Avl, SafeWalkDeletesAndRemoveAllEmpties)
{
	struct avl_tree tree;
	avl_init(&tree, int_cmp, false, nullptr);
	for (int i = 0; i < 100; i++) {
		struct item *it = static_cast<struct item *>(calloc(1, sizeof(*it)));
		// 37 and 100 share no factor, so this yields each of 0 to 99 once in mixed order: 0, 37,
		// 74, 11 and so on.
		it->key = (i * 37) % 100;
		it->node.key = &it->key;
		ASSERT_EQ(avl_insert(&tree, &it->node), 0);
	}

	struct item *it, *tmp;
	int expect = 0;
	// The safe form fetches the next element into tmp before the body runs, so the body may free
	// the current one.
	avl_for_each_element_safe(&tree, it, node, tmp) {
		EXPECT_EQ(it->key, expect);
		expect++;
		if (it->key % 2) {
			avl_delete(&tree, &it->node);
			free(it);
		}
	}
	EXPECT_EQ(expect, 100);
	EXPECT_EQ(tree.count, 50u);
	check_tree(&tree);
	EXPECT_FALSE(avl_is_empty(&tree));

	int seen = 0;
	// The macro detaches the elements and leaves freeing to the body. The odd keys went above, so
	// the keys come as 0, 2, 4.
	avl_remove_all_elements(&tree, it, node, tmp)
	{
		EXPECT_EQ(it->key, seen * 2);
		seen++;
		free(it);
	}
	EXPECT_EQ(seen, 50);
	EXPECT_TRUE(avl_is_empty(&tree));
	EXPECT_EQ(tree.root, nullptr);
	EXPECT_TRUE(list_empty(&tree.list_head));

	// Usable again afterwards.
	struct item one = {};
	one.key = 5;
	one.node.key = &one.key;
	EXPECT_EQ(avl_insert(&tree, &one.node), 0);
	EXPECT_EQ(avl_first_element(&tree, it, node), &one);
	EXPECT_TRUE(avl_is_first(&tree, &one.node));
	EXPECT_TRUE(avl_is_last(&tree, &one.node));
	avl_delete(&tree, &one.node);
	EXPECT_TRUE(avl_is_empty(&tree));
}

// Text keys in one block with their record (calloc_a), as callers do.
TEST(Avl, StrcmpKeysInCallocABlocks)
{
	struct named {
		struct avl_node node;
	};
	AVL_TREE(tree, avl_strcmp, false, nullptr);
	const char *names[] = {"wlan0", "br-lan", "eth0", "eth1", "Eth0", "lo", "eth0"};
	int inserted = 0;

	for (const char *n : names) {
		char *key;
		// calloc_a puts the record and its key in one block. Freeing r frees both, and key must
		// not be freed by itself.
		struct named *r =
			static_cast<struct named *>(calloc_a(sizeof(*r), &key, strlen(n) + 1));
		std::strcpy(key, n);
		r->node.key = key;
		if (avl_insert(&tree, &r->node) == 0)
			inserted++;
		else
			free(r);
	}
	// Seven names, of which the second "eth0" is refused. "Eth0" counts as another key because
	// strcmp tells case apart.
	EXPECT_EQ(inserted, 6);

	std::vector<std::string> order;
	struct named *r, *tmp;
	avl_for_each_element(&tree, r, node)
		order.push_back(static_cast<const char *>(r->node.key));
	// Byte order puts capitals before small letters, so "Eth0" comes first.
	EXPECT_EQ(order,
		  (std::vector<std::string>{"Eth0", "br-lan", "eth0", "eth1", "lo", "wlan0"}));
	EXPECT_NE(avl_find(&tree, "eth1"), nullptr);
	EXPECT_EQ(avl_find(&tree, "eth2"), nullptr);
	avl_remove_all_elements(&tree, r, node, tmp) free(r);
}

// The embedded list: order of insertions, moves, splices and safe walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libubox/list.h>
}

namespace {

// The node is embedded, so linking an entry allocates nothing; the list macros get back from a
// node to its entry through the member name list.
struct entry {
	struct list_head list;
	char name;
};

std::string names(struct list_head *head)
{
	std::string out;
	struct entry *e;
	list_for_each_entry(e, head, list)
		out += e->name;
	return out;
}

std::string names_reverse(struct list_head *head)
{
	std::string out;
	struct entry *e;
	list_for_each_entry_reverse(e, head, list)
		out += e->name;
	return out;
}

}  // namespace

TEST(List, InsertMoveSpliceDelete)
{
	LIST_HEAD(a);
	struct list_head b;
	INIT_LIST_HEAD(&b);
	// Sized once and never grown: the lists hold raw pointers into these elements, which a
	// reallocation would leave dangling.
	std::vector<entry> e(6);
	for (size_t i = 0; i < e.size(); i++)
		e[i].name = static_cast<char>('a' + i);

	EXPECT_TRUE(list_empty(&a));
	list_add_tail(&e[0].list, &a);
	list_add_tail(&e[1].list, &a);
	// list_add puts c in front of a and b, giving "cab", where list_add_tail would have given
	// "abc".
	list_add(&e[2].list, &a);
	EXPECT_EQ(names(&a), "cab");
	EXPECT_EQ(names_reverse(&a), "bac");
	EXPECT_TRUE(list_is_first(&e[2].list, &a));
	EXPECT_TRUE(list_is_last(&e[1].list, &a));
	EXPECT_EQ(list_first_entry(&a, struct entry, list), &e[2]);
	EXPECT_EQ(list_last_entry(&a, struct entry, list), &e[1]);

	list_add_tail(&e[3].list, &b);
	list_add_tail(&e[4].list, &b);
	list_move_tail(&e[2].list, &b);
	EXPECT_EQ(names(&a), "ab");
	EXPECT_EQ(names(&b), "dec");
	list_move(&e[1].list, &b);
	EXPECT_EQ(names(&b), "bdec");

	// The whole of b goes in before a's first entry, so "bdec" and "a" join as "bdeca"; b is left
	// empty and usable again.
	list_splice_init(&b, &a);
	EXPECT_TRUE(list_empty(&b));
	EXPECT_EQ(names(&a), "bdeca");
	list_add_tail(&e[5].list, &b);
	list_splice_tail_init(&b, &a);
	EXPECT_EQ(names(&a), "bdecaf");

	list_del(&e[3].list);
	EXPECT_EQ(e[3].list.next, nullptr);
	list_del_init(&e[4].list);
	EXPECT_TRUE(list_empty(&e[4].list));
	EXPECT_EQ(names(&a), "bcaf");

	// The safe walk allows deleting the current entry.
	struct entry *cur, *tmp;
	// tmp holds the successor before the body runs, because list_del clears the links of cur.
	list_for_each_entry_safe(cur, tmp, &a, list)
		if (cur->name != 'a')
			list_del(&cur->list);
	EXPECT_EQ(names(&a), "a");
}

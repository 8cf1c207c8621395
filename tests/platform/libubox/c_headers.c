/* Compiled as C11 only: every public header and its macros must build. */
#include <stdlib.h>

#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/ustream.h>
#include <libubox/utils.h>
#include <libubus.h>
#include <rpcd/plugin.h>

/* Uses the macros and inline functions of the headers from C, since a macro's body is compiled
   only where it is expanded. One function parses and walks a message, then passes an item through
   a tree and a list that share its memory. */
struct item {
	struct avl_node node;
	struct list_head list;
	char *name;
};

/* Keys compare as strings, and false refuses a second item with an equal key. */
static AVL_TREE(items, avl_strcmp, false, NULL);
static LIST_HEAD(item_list);

int ubox_c_headers_use(struct blob_buf *b, struct blob_attr *msg);

int ubox_c_headers_use(struct blob_buf *b, struct blob_attr *msg)
{
	static const struct blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[ARRAY_SIZE(policy)];
	struct blob_attr *cur;
	struct item *it, *tmp;
	char *name;
	int rem;
	/* The attribute walk is expanded with both an int and a size_t remainder. */
	size_t srem;
	void *c;

	blobmsg_parse(policy, ARRAY_SIZE(policy), tb, blob_data(msg), blob_len(msg));
	blobmsg_for_each_attr(cur, msg, rem)
		(void)blobmsg_name(cur);
	blobmsg_for_each_attr(cur, msg, srem)
		(void)blobmsg_type(cur);
	blob_for_each_attr(cur, msg, rem)
		(void)blob_id(cur);
	c = blobmsg_open_table(b, "t");
	blobmsg_add_u8(b, "x", 1);
	blobmsg_close_table(b, c);
	/* The name lives in the item's own block, so the free(it) below releases the key too. */
	it = calloc_a(sizeof(*it), &name, (size_t)5);
	it->node.key = name;
	avl_insert(&items, &it->node);
	it = avl_find_element(&items, "x", it, node);
	avl_for_each_element(&items, it, node)
		list_add_tail(&it->list, &item_list);
	/* The safe form keeps the next entry in tmp, because list_del breaks the links of the current
	   one. */
	list_for_each_entry_safe(it, tmp, &item_list, list)
		list_del(&it->list);
	avl_remove_all_elements(&items, it, node, tmp) free(it);
	return blobmsg_add_json_from_string(b, "{}") + uloop_timeout_remaining(NULL);
}

/*
 * Circular doubly linked lists with the head embedded in the owner.
 */
#ifndef LIBUBOX_LIST_H
#define LIBUBOX_LIST_H

#include <stdbool.h>
#include <stddef.h>

#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Links entries into rings by changing pointers alone, so nothing here allocates, frees or copies
   an element. Head and entry share one type, so the caller must pass each in its right place. A
   head has to point at itself before first use, through LIST_HEAD_INIT or INIT_LIST_HEAD, because
   the insert and splice helpers follow its links without a NULL test. The walking macros run until
   they are back at the head. */
struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

#define LIST_HEAD_INIT(name)     \
	{                        \
		&(name), &(name) \
	}
#undef LIST_HEAD
/* The #undef drops a LIST_HEAD defined earlier, such as the one in BSD's sys/queue.h, which takes
   other arguments. */
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list;
	list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

static inline void _list_link(struct list_head *entry, struct list_head *prev,
			      struct list_head *next)
{
	/* On an empty list prev and next are both the head, which then points at entry both ways. */
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	prev->next = entry;
}

static inline void _list_unlink(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
}

/* Inserts entry right after head (stack order). */
static inline void list_add(struct list_head *entry, struct list_head *head)
{
	_list_link(entry, head, head->next);
}

/* Inserts entry right before head (queue order). */
static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	_list_link(entry, head->prev, head);
}

static inline void list_del(struct list_head *entry)
{
	_list_unlink(entry);
	/* With NULL links a second unlink would dereference NULL; list_del_init suits entries that may
	   be removed twice. */
	entry->next = NULL;
	entry->prev = NULL;
}

static inline void list_del_init(struct list_head *entry)
{
	_list_unlink(entry);
	INIT_LIST_HEAD(entry);
}

static inline void list_move(struct list_head *entry, struct list_head *head)
{
	/* Unlinking comes first so that head->next is read afterwards; moving the entry that is
	   already first then works. */
	_list_unlink(entry);
	list_add(entry, head);
}

static inline void list_move_tail(struct list_head *entry, struct list_head *head)
{
	_list_unlink(entry);
	list_add_tail(entry, head);
}

static inline void _list_splice(const struct list_head *list, struct list_head *prev,
				struct list_head *next)
{
	struct list_head *first, *last;

	/* An empty list's next is list itself, so going on would link that head in among the target's
	   entries. */
	if (list_empty(list))
		return;
	first = list->next;
	last = list->prev;
	/* Splicing A, B ahead of C gives prev, A, B, C: only the two outer joints change, whatever the
	   length. */
	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

/* Moves all entries of list to the front of head; list is left stale. */
static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	_list_splice(list, head, head->next);
}

static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head->prev, head);
}

static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head, head->next);
	INIT_LIST_HEAD(list);
}

static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head->prev, head);
	INIT_LIST_HEAD(list);
}

#define list_entry(ptr, type, field) container_of(ptr, type, field)
/* On an empty list this yields a pointer computed from the head, not NULL, so test list_empty
   first. */
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)
#define list_last_entry(ptr, type, field) list_entry((ptr)->prev, type, field)
#define list_next_entry(pos, field) list_entry((pos)->field.next, __typeof__(*(pos)), field)
#define list_prev_entry(pos, field) list_entry((pos)->field.prev, __typeof__(*(pos)), field)

#define list_for_each(p, head) for (p = (head)->next; p != (head); p = p->next)

/* n is fetched before the body runs, so the body may unlink or free p, but not n. */
#define list_for_each_safe(p, n, head) \
	for (p = (head)->next, n = p->next; p != (head); p = n, n = p->next)

#define list_for_each_prev(p, head) for (p = (head)->prev; p != (head); p = p->prev)

#define list_for_each_prev_safe(p, n, head) \
	for (p = (head)->prev, n = p->prev; p != (head); p = n, n = p->prev)

/* After a full walk p is not NULL but derived from the head, and must not be used as an element. */
#define list_for_each_entry(p, h, field)                                           \
	for (p = list_first_entry(h, __typeof__(*(p)), field); &(p)->field != (h); \
	     p = list_next_entry(p, field))

#define list_for_each_entry_safe(p, n, h, field)                                              \
	for (p = list_first_entry(h, __typeof__(*(p)), field), n = list_next_entry(p, field); \
	     &(p)->field != (h); p = n, n = list_next_entry(n, field))

#define list_for_each_entry_reverse(p, h, field)                                  \
	for (p = list_last_entry(h, __typeof__(*(p)), field); &(p)->field != (h); \
	     p = list_prev_entry(p, field))

/* Needs p already set to an element, and starts with the one before it. */
#define list_for_each_entry_continue_reverse(p, h, field) \
	for (p = list_prev_entry(p, field); &(p)->field != (h); p = list_prev_entry(p, field))

#ifdef __cplusplus
}
#endif

#endif

/* Packages, sections and options: allocation, replacement and release. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "uci_internal.h"

/* Builds and frees an ownership tree in which a package holds sections, a section holds options,
   and an option holds one string or a list of items. Each node embeds an element whose circular
   list links it to its parent, and each owns heap copies of its strings. Constructors finish their
   allocations before linking a node, so a failure returns NULL and leaves the tree as it was.
   Release runs from the top down, each node unlinking itself first. */
static void element_init(struct uci_element *e, enum uci_type type, char *name)
{
	uci_list_init(&e->list);
	e->type = type;
	e->name = name;
}

struct uci_package *uci_package_new(struct uci_context *ctx, const char *name)
{
	/* The zeroed memory leaves path NULL, so a package that never gets one can still be released
	   with free. */
	struct uci_package *p = (struct uci_package *)calloc(1, sizeof(*p));
	char *copy = strdup(name);

	if (!p || !copy) {
		free(p);
		free(copy);
		return NULL;
	}
	element_init(&p->e, UCI_TYPE_PACKAGE, copy);
	uci_list_init(&p->sections);
	p->ctx = ctx;
	return p;
}

static void list_items_free(struct uci_list *items)
{
	/* Ends because each pass unlinks the head's first item. The name and the element are freed
	   separately, matching the two allocations in item_new. */
	while (!uci_list_empty(items)) {
		struct uci_element *e = list_to_element(items->next);
		uci_list_del(&e->list);
		free(e->name);
		free(e);
	}
}

static void option_value_free(struct uci_option *o)
{
	/* The type says which member of the union is live, so it must still describe the old value
	   when this runs; callers change it only afterwards. */
	if (o->type == UCI_TYPE_LIST)
		list_items_free(&o->v.list);
	else
		free(o->v.string);
}

static void option_free(struct uci_option *o)
{
	uci_list_del(&o->e.list);
	option_value_free(o);
	free(o->e.name);
	free(o);
}

static void section_free(struct uci_section *s)
{
	uci_list_del(&s->e.list);
	/* option_free takes the option off this list, so the next pass sees a new first entry and the
	   loop ends at an empty list. */
	while (!uci_list_empty(&s->options))
		option_free(uci_to_option(list_to_element(s->options.next)));
	free(s->type);
	free(s->e.name);
	free(s);
}

void uci_package_free(struct uci_package *p)
{
	if (!p)
		return;
	/* Works for a package that was never put in a list too: its node points at itself, and
	   unlinking that changes nothing. */
	uci_list_del(&p->e.list);
	while (!uci_list_empty(&p->sections))
		section_free(uci_to_section(list_to_element(p->sections.next)));
	free(p->path);
	free(p->e.name);
	free(p);
}

struct uci_section *uci_section_new(struct uci_package *p, const char *type, const char *name)
{
	struct uci_section *s = (struct uci_section *)calloc(1, sizeof(*s));
	char *type_copy = strdup(type);
	char *name_copy = strdup(name);

	if (!s || !type_copy || !name_copy) {
		free(s);
		free(type_copy);
		free(name_copy);
		return NULL;
	}
	element_init(&s->e, UCI_TYPE_SECTION, name_copy);
	uci_list_init(&s->options);
	s->package = p;
	s->type = type_copy;
	/* Sections keep the order in which they were added. No check is made for another section of
	   the same name. */
	uci_list_add_tail(&p->sections, &s->e.list);
	return s;
}

static struct uci_option *option_find(struct uci_section *s, const char *name)
{
	struct uci_element *e;

	uci_foreach_element(&s->options, e)
		if (!strcmp(e->name, name))
			return uci_to_option(e);
	return NULL;
}

static struct uci_option *option_new(struct uci_section *s, const char *name)
{
	struct uci_option *o = (struct uci_option *)calloc(1, sizeof(*o));
	char *copy = strdup(name);

	if (!o || !copy) {
		free(o);
		free(copy);
		return NULL;
	}
	element_init(&o->e, UCI_TYPE_OPTION, copy);
	o->section = s;
	/* The option is linked while its string is still NULL; the caller fills in the value, or turns
	   it into a list. */
	o->type = UCI_TYPE_STRING;
	uci_list_add_tail(&s->options, &o->e.list);
	return o;
}

struct uci_option *uci_option_set(struct uci_section *s, const char *name, const char *value)
{
	struct uci_option *o = option_find(s, name);
	/* Copied before the old value is freed, so running out of memory leaves the option unchanged,
	   and value may even point into the string being replaced. */
	char *copy = strdup(value);

	if (!copy)
		return NULL;
	if (o) {
		/* a repeated option replaces the value but keeps its place */
		option_value_free(o);
	} else {
		o = option_new(s, name);
		if (!o) {
			free(copy);
			return NULL;
		}
	}
	o->type = UCI_TYPE_STRING;
	o->v.string = copy;
	return o;
}

void uci_option_unset(struct uci_section *s, const char *name)
{
	struct uci_option *o = option_find(s, name);

	if (o)
		option_free(o);
}

static struct uci_element *item_new(const char *value)
{
	struct uci_element *e = (struct uci_element *)calloc(1, sizeof(*e));
	char *copy = strdup(value);

	if (!e || !copy) {
		free(e);
		free(copy);
		return NULL;
	}
	element_init(e, UCI_TYPE_ITEM, copy);
	return e;
}

struct uci_option *uci_option_add_list(struct uci_section *s, const char *name, const char *value)
{
	struct uci_option *o = option_find(s, name);
	/* Made before the tree is touched; until it is linked at the end, every failure path has to
	   free it by hand. */
	struct uci_element *item = item_new(value);

	if (!item)
		return NULL;
	if (!o) {
		o = option_new(s, name);
		if (!o) {
			free(item->name);
			free(item);
			return NULL;
		}
		o->type = UCI_TYPE_LIST;
		uci_list_init(&o->v.list);
	} else if (o->type == UCI_TYPE_STRING) {
		/* a list after an option of the same name keeps the old value first */
		struct uci_element *first = item_new(o->v.string ? o->v.string : "");
		/* The old string is still in place here, so giving up leaves a valid string option. */
		if (!first) {
			free(item->name);
			free(item);
			return NULL;
		}
		free(o->v.string);
		/* The list head shares storage with the string pointer, so the string is freed first and
		   the head initialised after. Adding "b" to an option holding "a" gives the list a, b. */
		o->type = UCI_TYPE_LIST;
		uci_list_init(&o->v.list);
		uci_list_add_tail(&o->v.list, &first->list);
	}
	uci_list_add_tail(&o->v.list, &item->list);
	return o;
}

bool uci_valid_name(const char *s)
{
	if (!s || !*s)
		return false;
	/* The cast keeps bytes above 127 from reaching isalnum as negative values, which it does not
	   accept. */
	for (; *s; s++)
		if (!isalnum((unsigned char)*s) && *s != '_')
			return false;
	return true;
}

static bool valid_word(const char *s)
{
	if (!s || !*s)
		return false;
	/* Allows a hyphen where uci_valid_name does not: "br-lan" passes as a type or package but not
	   as a name. */
	for (; *s; s++)
		if (!isalnum((unsigned char)*s) && *s != '_' && *s != '-')
			return false;
	return true;
}

bool uci_valid_type(const char *s)
{
	return valid_word(s);
}

bool uci_valid_package(const char *s)
{
	return valid_word(s);
}

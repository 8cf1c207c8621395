/* Finding elements by name and by "package.section.option" path. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "uci_internal.h"

/* Finds packages, sections and options by walking their lists and comparing names, the first match
   winning. uci_lookup_next() searches one list, while uci_lookup_ptr() resolves a whole path: it
   splits the text, finds or loads the package, then goes down to the section and the option. The
   results in ptr point into the loaded package and are good only while it stays loaded. */
int uci_lookup_next(struct uci_context *ctx, struct uci_element **e, struct uci_list *list,
		    const char *name)
{
	struct uci_element *it;

	if (!ctx)
		return UCI_ERR_INVAL;
	uci_ok(ctx);
	if (!e || !list || !name)
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	*e = NULL;
	uci_foreach_element(list, it) {
		if (!strcmp(it->name, name)) {
			*e = it;
			return UCI_OK;
		}
	}
	return uci_fail(ctx, __func__, UCI_ERR_NOTFOUND);
}

/*
 * Splits "package[.section[.option]][=value]" in place. The value may
 * hold dots; names may not be empty.
 */
static bool ptr_parse(struct uci_ptr *ptr, char *str)
{
	/* The value is cut off before dots are looked for, so "a.b.c=x.y" gives option c and value
	   "x.y". */
	char *eq = strchr(str, '=');
	char *dot;

	memset(ptr, 0, sizeof(*ptr));
	if (eq) {
		*eq = '\0';
		ptr->value = eq + 1;
	}
	ptr->package = str;
	dot = strchr(str, '.');
	if (dot) {
		*dot = '\0';
		ptr->section = dot + 1;
		dot = strchr(dot + 1, '.');
		if (dot) {
			*dot = '\0';
			ptr->option = dot + 1;
			/* A fourth part, as in "a.b.c.d", is refused. */
			if (strchr(ptr->option, '.'))
				return false;
		}
	}
	if (!*ptr->package || (ptr->section && !*ptr->section) || (ptr->option && !*ptr->option))
		return false;
	return true;
}

/*
 * "@type[index]": the index-th section of that type, counting from 0, or
 * from the end when negative. Returns false when the text is malformed;
 * *s is NULL when no such section exists.
 */
static bool section_extended(struct uci_package *p, const char *text, struct uci_section **s)
{
	const char *open = strchr(text, '[');
	const char *close;
	struct uci_element *e;
	char type[256], *end;
	long index, count = 0, i = 0;
	size_t tlen;

	*s = NULL;
	if (text[0] != '@' || !open)
		return false;
	close = strchr(open, ']');
	if (!close || close[1] != '\0')
		return false;
	tlen = (size_t)(open - text - 1);
	/* At most 255 characters, leaving room for the NUL. */
	if (tlen == 0 || tlen >= sizeof(type))
		return false;
	memcpy(type, text + 1, tlen);
	type[tlen] = '\0';

	/* strtol would read nothing here and return 0 with end on the bracket, so "@type[]" would pass
	   for index 0. */
	if (close == open + 1)
		return false;
	errno = 0;
	index = strtol(open + 1, &end, 10);
	/* Refuses trailing text such as "1x" as well as numbers too large for a long. */
	if (end != close || errno)
		return false;

	uci_foreach_element(&p->sections, e)
		if (!strcmp(uci_to_section(e)->type, type))
			count++;
	/* With three sections of the type, -1 becomes 2, the last one; -4 becomes -1, which is still
	   out of range and so means not found rather than malformed. */
	if (index < 0)
		index += count;
	if (index < 0 || index >= count)
		return true;

	uci_foreach_element(&p->sections, e) {
		struct uci_section *it = uci_to_section(e);
		if (strcmp(it->type, type))
			continue;
		if (i++ == index) {
			*s = it;
			break;
		}
	}
	return true;
}

static struct uci_package *package_find(struct uci_context *ctx, const char *name)
{
	struct uci_element *e;

	uci_foreach_element(&ctx->root, e)
		if (!strcmp(e->name, name))
			return uci_to_package(e);
	return NULL;
}

static struct uci_element *list_find(struct uci_list *list, const char *name)
{
	struct uci_element *e;

	uci_foreach_element(list, e)
		if (!strcmp(e->name, name))
			return e;
	return NULL;
}

int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str, bool extended)
{
	struct uci_element *e;
	int err;

	if (!ctx)
		return UCI_ERR_INVAL;
	uci_ok(ctx);
	if (!ptr)
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	/* Parsing zeroes ptr first. Without str, the names the caller put in ptr are used as they are. */
	if (str && !ptr_parse(ptr, str))
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	if (!ptr->package || (ptr->option && !ptr->section))
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);

	ptr->flags |= UCI_LOOKUP_DONE;
	ptr->flags &= ~UCI_LOOKUP_COMPLETE;
	ptr->target = UCI_TYPE_PACKAGE;
	ptr->s = NULL;
	ptr->o = NULL;
	ptr->last = NULL;

	/* A package left in ptr by an earlier lookup is used again if its name still matches;
	   otherwise the root list is tried before the disk. */
	if (!ptr->p || strcmp(ptr->p->e.name, ptr->package)) {
		ptr->p = package_find(ctx, ptr->package);
		if (!ptr->p) {
			err = uci_load(ctx, ptr->package, &ptr->p);
			if (err != UCI_OK)
				return uci_fail(ctx, __func__, err);
		}
	}
	ptr->last = &ptr->p->e;

	if (ptr->section) {
		ptr->target = UCI_TYPE_SECTION;
		if (ptr->section[0] == '@') {
			if (!extended || !section_extended(ptr->p, ptr->section, &ptr->s))
				return uci_fail(ctx, __func__, UCI_ERR_INVAL);
			ptr->flags |= UCI_LOOKUP_EXTENDED;
			/* Replaces "@type[index]" with the section's real name, so ptr->section names the
			   section that was found. */
			if (ptr->s)
				ptr->section = ptr->s->e.name;
		} else {
			e = list_find(&ptr->p->sections, ptr->section);
			ptr->s = e ? uci_to_section(e) : NULL;
		}
		/* Not an error: the call succeeds without UCI_LOOKUP_COMPLETE, target says which level was
		   missing and last stays on the package. */
		if (!ptr->s)
			return UCI_OK;
		ptr->last = &ptr->s->e;
	}

	if (ptr->option) {
		ptr->target = UCI_TYPE_OPTION;
		e = list_find(&ptr->s->options, ptr->option);
		if (!e)
			return UCI_OK;
		ptr->o = uci_to_option(e);
		ptr->last = e;
	}

	ptr->flags |= UCI_LOOKUP_COMPLETE;
	return UCI_OK;
}

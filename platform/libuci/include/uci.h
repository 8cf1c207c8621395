/*
 * libuci: the router's configuration files ("packages" under /etc/config)
 * as lists of sections holding options.
 *
 * A package is read whole by uci_load() and kept on the context's root
 * list until uci_unload() or uci_free_context(). Sections and options are
 * reached by walking the element lists with uci_foreach_element(), by name
 * with uci_lookup_next(), or by a "package.section.option" path with
 * uci_lookup_ptr().
 */
#ifndef __LIBUCI_H
#define __LIBUCI_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Intrusive doubly linked list; an empty list points at itself. */
struct uci_list {
	struct uci_list *next;
	struct uci_list *prev;
};

enum {
	UCI_OK = 0,
	UCI_ERR_MEM,
	UCI_ERR_INVAL,
	UCI_ERR_NOTFOUND,
	UCI_ERR_IO,
	UCI_ERR_PARSE,
	UCI_ERR_DUPLICATE,
	UCI_ERR_UNKNOWN,
	UCI_ERR_LAST
};

enum uci_type {
	UCI_TYPE_UNSPEC = 0,
	UCI_TYPE_DELTA = 1,
	UCI_TYPE_PACKAGE = 2,
	UCI_TYPE_SECTION = 3,
	UCI_TYPE_OPTION = 4,
	UCI_TYPE_PATH = 5,
	UCI_TYPE_BACKEND = 6,
	UCI_TYPE_ITEM = 7,
	UCI_TYPE_HOOK = 8,
};

enum uci_option_type {
	UCI_TYPE_STRING = 0,
	UCI_TYPE_LIST = 1,
};

enum uci_flags {
	UCI_FLAG_STRICT = (1 << 0), /* a parse error fails the load */
	UCI_FLAG_PERROR = (1 << 1), /* print errors to stderr */
	UCI_FLAG_EXPORT_NAME = (1 << 2),
	UCI_FLAG_SAVED_DELTA = (1 << 3),
};

struct uci_element {
	struct uci_list list;
	enum uci_type type;
	char *name;
};

struct uci_context {
	struct uci_list root; /* loaded packages */
	char *confdir;        /* default "/etc/config" */
	char *savedir;
	int flags;
	int err;            /* UCI_ERR_* of the last failed call */
	const char *func;   /* the call that failed */
	int errline;        /* line of a parse error, 1-based; 0 none */
	const char *errmsg; /* what was wrong on that line */
	bool internal;
};

struct uci_package {
	struct uci_element e;
	struct uci_list sections;
	struct uci_context *ctx;
	char *path;
	int n_section; /* counter for generated section names */
};

struct uci_section {
	struct uci_element e;
	struct uci_list options;
	struct uci_package *package;
	bool anonymous;
	char *type;
};

struct uci_option {
	struct uci_element e;
	struct uci_section *section;
	enum uci_option_type type;
	union {
		struct uci_list list; /* of struct uci_element, name = the value */
		char *string;
	} v;
};

struct uci_ptr {
	enum uci_type target;
	enum {
		UCI_LOOKUP_DONE = (1 << 0),
		UCI_LOOKUP_COMPLETE = (1 << 1),
		UCI_LOOKUP_EXTENDED = (1 << 2),
	} flags;

	struct uci_package *p;
	struct uci_section *s;
	struct uci_option *o;
	struct uci_element *last;

	const char *package;
	const char *section;
	const char *option;
	const char *value;
};

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);

/* Reads <confdir>/<name>; on success *package is the loaded package. */
int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
int uci_unload(struct uci_context *ctx, struct uci_package *p);

int uci_set_confdir(struct uci_context *ctx, const char *dir);

/* The element called name on list, or UCI_ERR_NOTFOUND. */
int uci_lookup_next(struct uci_context *ctx, struct uci_element **e, struct uci_list *list,
		    const char *name);

/*
 * Resolves ptr->package, ->section, ->option, loading the package if
 * needed. With str, parses "package[.section[.option]][=value]" into ptr
 * first (str is modified in place and must outlive ptr); with extended,
 * a section may be written "@type[index]", a negative index counting from
 * the end. UCI_LOOKUP_COMPLETE is set when everything named was found.
 */
int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str, bool extended);

void uci_perror(struct uci_context *ctx, const char *prefix);
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *prefix);

#ifndef container_of
#define container_of(ptr, type, member) ((type *)(void *)((char *)(ptr)-offsetof(type, member)))
#endif

#define list_to_element(ptr) container_of(ptr, struct uci_element, list)

#define uci_foreach_element(_list, _ptr)                                      \
	for (_ptr = list_to_element((_list)->next); &(_ptr)->list != (_list); \
	     _ptr = list_to_element((_ptr)->list.next))

#define uci_foreach_element_safe(_list, _tmp, _ptr)                                            \
	for (_ptr = list_to_element((_list)->next), _tmp = list_to_element((_ptr)->list.next); \
	     &(_ptr)->list != (_list); _ptr = _tmp, _tmp = list_to_element((_ptr)->list.next))

#define uci_list_empty(list) ((list)->next == (list))

#define uci_to_package(ptr) container_of(ptr, struct uci_package, e)
#define uci_to_section(ptr) container_of(ptr, struct uci_section, e)
#define uci_to_option(ptr) container_of(ptr, struct uci_option, e)

static inline struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p,
						     const char *name)
{
	struct uci_element *e = NULL;
	if (uci_lookup_next(ctx, &e, &p->sections, name) != UCI_OK)
		return NULL;
	return uci_to_section(e);
}

static inline struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s,
						   const char *name)
{
	struct uci_element *e = NULL;
	if (uci_lookup_next(ctx, &e, &s->options, name) != UCI_OK)
		return NULL;
	return uci_to_option(e);
}

static inline const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s,
						   const char *name)
{
	struct uci_option *o = uci_lookup_option(ctx, s, name);
	if (!o || o->type != UCI_TYPE_STRING)
		return NULL;
	return o->v.string;
}

#ifdef __cplusplus
}
#endif

#endif

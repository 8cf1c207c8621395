/* Shared by the files of libuci: list helpers, allocation and errors. */
#ifndef UCI_INTERNAL_H
#define UCI_INTERNAL_H

#include <uci.h>

static inline void uci_list_init(struct uci_list *l)
{
	l->next = l;
	l->prev = l;
}

static inline void uci_list_add_tail(struct uci_list *head, struct uci_list *l)
{
	l->prev = head->prev;
	l->next = head;
	head->prev->next = l;
	head->prev = l;
}

static inline void uci_list_del(struct uci_list *l)
{
	l->prev->next = l->next;
	l->next->prev = l->prev;
	uci_list_init(l);
}

/* Records the failure of func in ctx and returns err. */
int uci_fail(struct uci_context *ctx, const char *func, int err);
/* Clears the error state at the start of a public call. */
void uci_ok(struct uci_context *ctx);

/* Building and freeing the tree. */
struct uci_package *uci_package_new(struct uci_context *ctx, const char *name);
void uci_package_free(struct uci_package *p);
struct uci_section *uci_section_new(struct uci_package *p, const char *type, const char *name);
/* Sets option name of s to a string, replacing what was there. */
struct uci_option *uci_option_set(struct uci_section *s, const char *name, const char *value);
/* Removes the option name of s, if there is one. */
void uci_option_unset(struct uci_section *s, const char *name);
/* Appends value to list option name, turning a string into a list first. */
struct uci_option *uci_option_add_list(struct uci_section *s, const char *name, const char *value);

/* Reads the text of a package file into p; sets ctx->errline/errmsg on failure. */
int uci_parse_text(struct uci_context *ctx, struct uci_package *p, const char *text, size_t len);

bool uci_valid_name(const char *s);
bool uci_valid_type(const char *s);
bool uci_valid_package(const char *s);

#endif

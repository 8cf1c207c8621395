/*
 * uci: a small command for looking at configuration files.
 *
 *	uci [-c dir] show [package[.section[.option]]]
 *	uci [-c dir] get package.section[.option]
 */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <uci.h>

/* Never returns: main's status is set on every path that goes on. */
static void __attribute__((noreturn)) usage(void)
{
	fprintf(stderr, "Usage: uci [-c <confdir>] show [<config>[.<section>[.<option>]]]\n"
			"       uci [-c <confdir>] get <config>.<section>[.<option>]\n");
	exit(1);
}

/* Wraps s in single quotes so that a shell reads it back as one word. A quote can't stand inside
   such quotes, so each one closes the string, adds an escaped quote and opens it again: it's comes
   out as 'it'\''s'. */
static void print_quoted(const char *s)
{
	putchar('\'');
	for (; *s; s++) {
		if (*s == '\'')
			fputs("'\\''", stdout);
		else
			putchar(*s);
	}
	putchar('\'');
}

/* Anonymous sections are shown as @type[index], as the lookup takes them. */
static void print_section_name(struct uci_section *s)
{
	struct uci_element *e;
	int index = 0;

	if (!s->anonymous) {
		fputs(s->e.name, stdout);
		return;
	}
	uci_foreach_element(&s->package->sections, e) {
		struct uci_section *it = uci_to_section(e);
		if (it == s)
			break;
		/* Named sections of the type count too, as they do in the lookup's own count. If the first
		   of two "rule" sections is named and the second is not, the second is @rule[1]. */
		if (!strcmp(it->type, s->type))
			index++;
	}
	printf("@%s[%d]", s->type, index);
}

/* A list goes on one line with each value quoted on its own, so a value holding a space can't be
   taken for two. */
static void show_option(struct uci_option *o)
{
	struct uci_element *e;

	printf("%s.", o->section->package->e.name);
	print_section_name(o->section);
	printf(".%s=", o->e.name);
	if (o->type == UCI_TYPE_STRING) {
		print_quoted(o->v.string);
	} else {
		bool first = true;
		uci_foreach_element(&o->v.list, e) {
			if (!first)
				putchar(' ');
			print_quoted(e->name);
			first = false;
		}
	}
	putchar('\n');
}

static void show_section(struct uci_section *s)
{
	struct uci_element *e;

	printf("%s.", s->package->e.name);
	print_section_name(s);
	printf("=%s\n", s->type);
	uci_foreach_element(&s->options, e)
		show_option(uci_to_option(e));
}

static void show_package(struct uci_package *p)
{
	struct uci_element *e;

	uci_foreach_element(&p->sections, e)
		show_section(uci_to_section(e));
}

/* "uci: <package>: <what went wrong>" */
static void show_error(struct uci_context *ctx, const char *package)
{
	char prefix[256];

	snprintf(prefix, sizeof(prefix), "uci: %s", package);
	uci_perror(ctx, prefix);
}

/* qsort passes pointers to the array's slots, so each argument is a pointer to a char * and needs
   one dereference. */
static int name_cmp(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Gathers and sorts the names before loading anything, so the output doesn't depend on directory
   order. A package that fails to load is reported and makes the status 1, but the ones after it
   are still shown. */
static int show_all(struct uci_context *ctx)
{
	DIR *dir = opendir(ctx->confdir);
	struct dirent *d;
	char **names = NULL;
	size_t n = 0;
	int status = 0;

	if (!dir) {
		fprintf(stderr, "uci: %s: %s\n", ctx->confdir, strerror(errno));
		return 1;
	}
	/* readdir says NULL both at the end and on an error; only errno
	 * tells them apart. A listing cut short must not pass for whole. */
	for (;;) {
		char **grown;
		/* Cleared on every round, since realloc or strdup in the round before may have left errno
		   set, which would look like a readdir failure. */
		errno = 0;
		d = readdir(dir);
		if (!d)
			break;
		if (d->d_name[0] == '.')
			continue;
		grown = (char **)realloc(names, (n + 1) * sizeof(*names));
		if (!grown) {
			/* Sends this failure through the same errno check as a readdir error. A failed realloc
			   leaves the old array in place, so names and n are still right for the cleanup. */
			errno = ENOMEM;
			break;
		}
		names = grown;
		names[n++] = strdup(d->d_name);
	}
	if (errno) {
		perror(ctx->confdir);
		closedir(dir);
		for (size_t i = 0; i < n; i++)
			free(names[i]);
		free(names);
		return 1;
	}
	closedir(dir);
	qsort(names, n, sizeof(*names), name_cmp);
	for (size_t i = 0; i < n; i++) {
		struct uci_package *p = NULL;
		if (names[i] && uci_load(ctx, names[i], &p) == UCI_OK)
			show_package(p);
		else if (names[i])
			show_error(ctx, names[i]), status = 1;
		free(names[i]);
	}
	free(names);
	return status;
}

static int show(struct uci_context *ctx, char *path)
{
	struct uci_ptr ptr;

	if (!path)
		return show_all(ctx);
	if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK) {
		uci_perror(ctx, "uci");
		return 1;
	}
	/* The lookup returns UCI_OK even when a named section or option is missing; only this flag
	   tells. */
	if (!(ptr.flags & UCI_LOOKUP_COMPLETE)) {
		fprintf(stderr, "uci: Entry not found\n");
		return 1;
	}
	/* Tested from the innermost out, because ptr.s and ptr.p are set as well when an option was
	   found. */
	if (ptr.o)
		show_option(ptr.o);
	else if (ptr.s)
		show_section(ptr.s);
	else
		show_package(ptr.p);
	return 0;
}

static int get(struct uci_context *ctx, char *path)
{
	struct uci_element *e;
	struct uci_ptr ptr;

	if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK) {
		uci_perror(ctx, "uci");
		return 1;
	}
	/* A bare package name is a complete lookup but leaves ptr.s null, and get has no single value
	   to print for it. */
	if (!(ptr.flags & UCI_LOOKUP_COMPLETE) || !ptr.s) {
		fprintf(stderr, "uci: Entry not found\n");
		return 1;
	}
	if (!ptr.o) {
		printf("%s\n", ptr.s->type);
	} else if (ptr.o->type == UCI_TYPE_STRING) {
		printf("%s\n", ptr.o->v.string);
	} else {
		bool first = true;
		uci_foreach_element(&ptr.o->v.list, e) {
			printf("%s%s", first ? "" : " ", e->name);
			first = false;
		}
		putchar('\n');
	}
	return 0;
}

int main(int argc, char **argv)
{
	struct uci_context *ctx;
	int c, status;

	ctx = uci_alloc_context();
	if (!ctx) {
		fprintf(stderr, "uci: out of memory\n");
		return 1;
	}
	while ((c = getopt(argc, argv, "c:")) != -1) {
		/* getopt gives '?' for an unknown option or a missing argument, so both end in usage, as
		   does an empty directory name. */
		if (c != 'c' || uci_set_confdir(ctx, optarg) != UCI_OK)
			usage();
	}
	if (optind >= argc)
		usage();

	/* With no path, argv[optind + 1] is the NULL that ends argv, which makes show() list every
	   package. */
	if (!strcmp(argv[optind], "show") && argc - optind <= 2)
		status = show(ctx, argv[optind + 1]);
	else if (!strcmp(argv[optind], "get") && argc - optind == 2)
		status = get(ctx, argv[optind + 1]);
	else
		usage();
	uci_free_context(ctx);
	return status;
}

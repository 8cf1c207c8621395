/*
 * uci: a small command for looking at configuration files.
 *
 *	uci [-c dir] [-q] show [package[.section[.option]]]
 *	uci [-c dir] [-q] get package[.section[.option]]
 *	uci [-c dir] [-q] export [package]
 *
 * Statuses and messages as the platform's command has them: usage alone
 * (no command, an unknown option) exits 0, a command it does not know or
 * a wrong number of arguments 255 after the usage, a lookup that fails 1
 * with "<program>: Entry not found" unless -q.
 */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <uci.h>

static const char *appname = "uci";
static bool quiet;

static void usage(void)
{
	fprintf(stderr,
		"Usage: %s [<options>] <command> [<arguments>]\n\n"
		"Commands:\n"
		"\texport     [<config>]\n"
		"\tshow       [<config>[.<section>[.<option>]]]\n"
		"\tget        <config>.<section>[.<option>]\n\n"
		"Options:\n"
		"\t-c <path>  set the search path for config files (default: /etc/config)\n"
		"\t-q         quiet mode (don't print error messages)\n\n",
		appname);
}

static void not_found(void)
{
	if (!quiet)
		fprintf(stderr, "%s: Entry not found\n", appname);
}

static void lookup_failed(struct uci_context *ctx)
{
	if (!quiet)
		uci_perror(ctx, appname);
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
		lookup_failed(ctx);
		return 1;
	}
	if (!(ptr.flags & UCI_LOOKUP_COMPLETE)) {
		not_found();
		return 1;
	}
	if (ptr.o)
		show_option(ptr.o);
	else if (ptr.s)
		show_section(ptr.s);
	else
		show_package(ptr.p);
	return 0;
}

/* A list's values joined by blanks, those with white space in quotes. */
static int get(struct uci_context *ctx, char *path)
{
	struct uci_element *e;
	struct uci_ptr ptr;

	if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK) {
		lookup_failed(ctx);
		return 1;
	}
	if (!(ptr.flags & UCI_LOOKUP_COMPLETE)) {
		not_found();
		return 1;
	}
	if (!ptr.s)
		return 0; /* a package: nothing to print */
	if (!ptr.o) {
		printf("%s\n", ptr.s->type);
	} else if (ptr.o->type == UCI_TYPE_STRING) {
		printf("%s\n", ptr.o->v.string);
	} else {
		bool first = true;
		uci_foreach_element(&ptr.o->v.list, e) {
			fputs(first ? "" : " ", stdout);
			if (strpbrk(e->name, " \t\r\n"))
				print_quoted(e->name);
			else
				fputs(e->name, stdout);
			first = false;
		}
		putchar('\n');
	}
	return 0;
}

/* The package as a file would hold it; anonymous sections without names. */
static void export_package(struct uci_package *p)
{
	struct uci_element *se, *oe, *le;

	printf("package %s\n", p->e.name);
	uci_foreach_element(&p->sections, se) {
		struct uci_section *s = uci_to_section(se);

		printf("\nconfig %s", s->type);
		if (!s->anonymous) {
			putchar(' ');
			print_quoted(se->name);
		}
		putchar('\n');
		uci_foreach_element(&s->options, oe) {
			struct uci_option *o = uci_to_option(oe);

			if (o->type == UCI_TYPE_STRING) {
				printf("\toption %s ", oe->name);
				print_quoted(o->v.string);
				putchar('\n');
				continue;
			}
			uci_foreach_element(&o->v.list, le) {
				printf("\tlist %s ", oe->name);
				print_quoted(le->name);
				putchar('\n');
			}
		}
	}
	putchar('\n');
}

static int export(struct uci_context *ctx, char *name)
{
	struct uci_package *p = NULL;

	if (!name)
		return 0;
	if (uci_load(ctx, name, &p) != UCI_OK) {
		lookup_failed(ctx);
		return 1;
	}
	export_package(p);
	return 0;
}

int main(int argc, char **argv)
{
	struct uci_context *ctx;
	const char *cmd;
	int c, status, n;

	appname = argv[0];
	ctx = uci_alloc_context();
	if (!ctx) {
		fprintf(stderr, "%s: out of memory\n", appname);
		return 1;
	}
	while ((c = getopt(argc, argv, "c:q")) != -1) {
		if (c == 'q') {
			quiet = true;
		} else if (c != 'c' || uci_set_confdir(ctx, optarg) != UCI_OK) {
			usage();
			uci_free_context(ctx);
			return 0;
		}
	}
	n = argc - optind;
	if (n < 1) {
		usage();
		uci_free_context(ctx);
		return 0;
	}
	cmd = argv[optind];
	if (!strcmp(cmd, "show") && n <= 2)
		status = show(ctx, argv[optind + 1]);
	else if (!strcmp(cmd, "get") && n == 2)
		status = get(ctx, argv[optind + 1]);
	else if (!strcmp(cmd, "export") && n <= 2)
		status = export(ctx, argv[optind + 1]);
	else
		status = 255;
	if (status == 255)
		usage();
	uci_free_context(ctx);
	return status;
}

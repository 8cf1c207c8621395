/*
 * The package file reader. A file is a sequence of statements, one per
 * line:
 *
 *	package <name>
 *	config <type> ['<name>']
 *	option <name> '<value>'
 *	list <name> '<value>'
 *
 * Words are bare, 'single-quoted' (taken as they stand) or "double-quoted"
 * (backslash escapes the next character); adjacent pieces join into one
 * word, a backslash at the end of a line continues it, and '#' at the start
 * of a word comments out the rest of the line. Any fault fails the whole
 * load: a half-read configuration is worse than none.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uci_internal.h"

enum { MAX_WORDS = 3 };

struct parse_ctx {
	struct uci_package *p;
	struct uci_section *section; /* the one options go to */
	const char *pos, *end;
	int line;
	const char *err;

	char *out; /* words of the current statement, NUL-separated */
	size_t out_len;

	/* section names of the package, for merging repeated ones */
	struct uci_section **slots;
	size_t n_slots, n_used;
};

static uint32_t name_hash(const char *s)
{
	uint32_t h = 2166136261u;
	for (; *s; s++)
		h = (h ^ (unsigned char)*s) * 16777619u;
	return h;
}

static struct uci_section **slot_of(struct parse_ctx *pc, const char *name)
{
	size_t mask = pc->n_slots - 1;
	size_t i = name_hash(name) & mask;

	while (pc->slots[i] && strcmp(pc->slots[i]->e.name, name))
		i = (i + 1) & mask;
	return &pc->slots[i];
}

static struct uci_section *section_find(struct parse_ctx *pc, const char *name)
{
	return pc->n_slots ? *slot_of(pc, name) : NULL;
}

static bool section_index(struct parse_ctx *pc, struct uci_section *s)
{
	if (2 * (pc->n_used + 1) > pc->n_slots) {
		size_t n = pc->n_slots ? 2 * pc->n_slots : 64;
		struct uci_section **old = pc->slots;
		size_t n_old = pc->n_slots;

		pc->slots = (struct uci_section **)calloc(n, sizeof(*pc->slots));
		if (!pc->slots) {
			pc->slots = old;
			return false;
		}
		pc->n_slots = n;
		for (size_t i = 0; i < n_old; i++)
			if (old[i])
				*slot_of(pc, old[i]->e.name) = old[i];
		free(old);
	}
	*slot_of(pc, s->e.name) = s;
	pc->n_used++;
	return true;
}

static int parse_fail(struct parse_ctx *pc, const char *why)
{
	pc->err = why;
	return -1;
}

static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

static bool at_continuation(const struct parse_ctx *pc)
{
	return pc->pos + 1 < pc->end && pc->pos[0] == '\\' && pc->pos[1] == '\n';
}

static void skip_blanks(struct parse_ctx *pc)
{
	while (pc->pos < pc->end) {
		if (is_blank(*pc->pos)) {
			pc->pos++;
		} else if (at_continuation(pc)) {
			pc->pos += 2;
			pc->line++;
		} else {
			break;
		}
	}
}

static void put(struct parse_ctx *pc, char c)
{
	pc->out[pc->out_len++] = c;
}

/* One piece in single quotes; pos is on the opening quote. */
static int parse_single(struct parse_ctx *pc)
{
	for (pc->pos++; pc->pos < pc->end; pc->pos++) {
		char c = *pc->pos;
		if (c == '\'') {
			pc->pos++;
			return 0;
		}
		if (c == '\0')
			return parse_fail(pc, "NUL byte");
		if (c == '\n')
			pc->line++;
		put(pc, c);
	}
	return parse_fail(pc, "unterminated quote");
}

/* One piece in double quotes; pos is on the opening quote. */
static int parse_double(struct parse_ctx *pc)
{
	for (pc->pos++; pc->pos < pc->end; pc->pos++) {
		char c = *pc->pos;
		if (c == '"') {
			pc->pos++;
			return 0;
		}
		if (c == '\\') {
			if (++pc->pos == pc->end)
				break;
			c = *pc->pos;
			if (c == '\n') {
				pc->line++;
				continue;
			}
		} else if (c == '\n') {
			pc->line++;
		}
		if (c == '\0')
			return parse_fail(pc, "NUL byte");
		put(pc, c);
	}
	return parse_fail(pc, "unterminated quote");
}

/* The next word of the statement into out: 1, or 0 at its end, -1 on error. */
static int parse_word(struct parse_ctx *pc, const char **word)
{
	skip_blanks(pc);
	if (pc->pos == pc->end || *pc->pos == '\n')
		return 0;
	if (*pc->pos == '#') {
		while (pc->pos < pc->end && *pc->pos != '\n')
			pc->pos++;
		return 0;
	}

	*word = pc->out + pc->out_len;
	while (pc->pos < pc->end) {
		char c = *pc->pos;

		if (is_blank(c) || c == '\n' || at_continuation(pc))
			break;
		if (c == '\0')
			return parse_fail(pc, "NUL byte");
		if (c == '\'' || c == '"') {
			if ((c == '\'' ? parse_single(pc) : parse_double(pc)) < 0)
				return -1;
			continue;
		}
		if (c == '\\') {
			if (++pc->pos == pc->end)
				return parse_fail(pc, "backslash at end of file");
			c = *pc->pos;
			if (c == '\0')
				return parse_fail(pc, "NUL byte");
		}
		put(pc, c);
		pc->pos++;
	}
	put(pc, '\0');
	return 1;
}

/* The platform's hash of a text: djb2, kept to 31 bits. */
static uint32_t section_hash(uint32_t h, const char *s)
{
	for (; *s; s++)
		h = h * 33 + (uint32_t)(int32_t)(signed char)*s;
	return h & 0x7fffffff;
}

/* An anonymous section is named cfg<count of the package's sections so
 * far, this one included><hash of its type>, as the platform names it. */
static int section_anonymous(struct parse_ctx *pc, const char *type)
{
	struct uci_package *p = pc->p;
	char name[32];
	struct uci_section *s;

	p->n_section++;
	snprintf(name, sizeof(name), "cfg%02x%04x", (unsigned int)p->n_section,
		 section_hash(5381, type) & 0xffff);
	s = uci_section_new(p, type, name);
	if (!s)
		return parse_fail(pc, "out of memory");
	s->anonymous = true;
	pc->section = s;
	return 0;
}

static int statement_config(struct parse_ctx *pc, const char **w, int n)
{
	struct uci_section *s;

	if (n < 2 || n > 3)
		return parse_fail(pc, "config takes a type and an optional name");
	if (!uci_valid_type(w[1]))
		return parse_fail(pc, "invalid section type");
	if (n == 2)
		return section_anonymous(pc, w[1]);
	if (!uci_valid_name(w[2]))
		return parse_fail(pc, "invalid section name");

	/* a repeated name goes on filling the first section of that name;
	 * under another type it fails the load */
	s = section_find(pc, w[2]);
	if (s && strcmp(s->type, w[1]))
		return parse_fail(pc, "section of another type with the same name");
	if (!s) {
		s = uci_section_new(pc->p, w[1], w[2]);
		if (!s || !section_index(pc, s))
			return parse_fail(pc, "out of memory");
		pc->p->n_section++;
	}
	pc->section = s;
	return 0;
}

static int statement_option(struct parse_ctx *pc, const char **w, int n, bool list)
{
	/* As the platform reads it: an option without a value is left out, a
	 * list entry without one is an empty entry. */
	if (n == 2 && pc->section && uci_valid_name(w[1])) {
		if (!list)
			return 0;
		w[2] = "";
		n = 3;
	}
	if (n != 3)
		return parse_fail(pc, list ? "list takes a name and a value"
					   : "option takes a name and a value");
	if (!pc->section)
		return parse_fail(pc, "option outside a section");
	if (!uci_valid_name(w[1]))
		return parse_fail(pc, "invalid option name");
	/* As the platform's library sets it: an empty value deletes. */
	if (!list && !w[2][0]) {
		uci_option_unset(pc->section, w[1]);
		return 0;
	}
	if (!(list ? uci_option_add_list(pc->section, w[1], w[2])
		   : uci_option_set(pc->section, w[1], w[2])))
		return parse_fail(pc, "out of memory");
	return 0;
}

static int statement(struct parse_ctx *pc, const char **w, int n)
{
	if (!strcmp(w[0], "config"))
		return statement_config(pc, w, n);
	if (!strcmp(w[0], "option"))
		return statement_option(pc, w, n, false);
	if (!strcmp(w[0], "list"))
		return statement_option(pc, w, n, true);
	if (!strcmp(w[0], "package")) {
		if (n != 2 || !uci_valid_package(w[1]))
			return parse_fail(pc, "invalid package statement");
		return 0;
	}
	return parse_fail(pc, "unknown statement");
}

static int parse_statements(struct parse_ctx *pc)
{
	while (pc->pos < pc->end) {
		const char *w[MAX_WORDS + 1];
		int n = 0, r;

		pc->out_len = 0;
		while ((r = parse_word(pc, &w[n < MAX_WORDS ? n : MAX_WORDS])) > 0)
			if (++n > MAX_WORDS)
				return parse_fail(pc, "too many words");
		if (r < 0)
			return -1;
		if (n && statement(pc, w, n) < 0)
			return -1;
		if (pc->pos < pc->end) { /* on the newline */
			pc->pos++;
			pc->line++;
		}
	}
	return 0;
}

int uci_parse_text(struct uci_context *ctx, struct uci_package *p, const char *text, size_t len)
{
	struct parse_ctx pc;
	int r;

	memset(&pc, 0, sizeof(pc));
	pc.p = p;
	pc.pos = text;
	pc.end = text + len;
	pc.line = 1;
	/* a statement's words never take more room than its text plus a NUL each */
	pc.out = (char *)malloc(len + MAX_WORDS + 2);
	if (!pc.out)
		return UCI_ERR_MEM;

	r = parse_statements(&pc);
	free(pc.out);
	free(pc.slots);
	if (r < 0) {
		ctx->errline = pc.line;
		ctx->errmsg = pc.err;
		return strcmp(pc.err, "out of memory") ? UCI_ERR_PARSE : UCI_ERR_MEM;
	}
	return UCI_OK;
}

/* libuci's parser and lookups: each file loaded, then its tree in one line. */
#include <stdlib.h>
#include <unistd.h>

#include <uci.h>

#include "probe.h"

/* Feeds small configuration texts to libuci and prints what it makes of them, one line for each
   text or lookup path. main first sends a table of texts through load_case, which writes each to a
   file, loads it as a package, lets dump flatten the tree and deletes the file. It then writes one
   package, net, and tries different paths on it with lookup_case. Each case allocates its own
   context, so nothing loaded by one is seen by the next. dir has to be set first: it is both where
   the files go and libuci's configuration directory. */
static char dir[4096];

static void dump(char *line, size_t size, struct uci_package *p)
{
	struct uci_element *se, *oe, *le;
	size_t n = strlen(line);

	uci_foreach_element(&p->sections, se) {
		struct uci_section *s = uci_to_section(se);

		/* An anonymous section shows as [t @]: its generated name is left out of the output. */
		n += (size_t)snprintf(line + n, size - n, " [%s %s%s]", s->type,
				      s->anonymous ? "@" : "", s->anonymous ? "" : se->name);
		uci_foreach_element(&s->options, oe) {
			struct uci_option *o = uci_to_option(oe);

			/* snprintf returns the length it wanted to write, so n can pass size; going on to the
			   next option would make size - n wrap round. */
			if (n >= size)
				return;
			if (o->type == UCI_TYPE_STRING) {
				n += (size_t)snprintf(line + n, size - n, " %s=<%s>", oe->name,
						      o->v.string);
				continue;
			}
			n += (size_t)snprintf(line + n, size - n, " %s=(", oe->name);
			uci_foreach_element(&o->v.list, le)
				n += (size_t)snprintf(line + n, size - n, "<%s>", le->name);
			n += (size_t)snprintf(line + n, size - n, ")");
		}
		if (n >= size)
			return;
	}
}

/* name serves as file name, package name and end of the output key. */
static void load_case(const char *name, const char *text)
{
	struct uci_context *ctx = uci_alloc_context();
	struct uci_package *p = NULL;
	char path[4200], line[2048], out[64];
	FILE *f;
	int ret;

	snprintf(path, sizeof(path), "%s/%s", dir, name);
	f = fopen(path, "w");
	fputs(text, f);
	fclose(f);
	uci_set_confdir(ctx, dir);
	ret = uci_load(ctx, name, &p);
	/* The status comes first in every line; the tree follows only after a successful load. */
	snprintf(line, sizeof(line), "%d", ret);
	if (ret == 0 && p)
		dump(line, sizeof(line), p);
	snprintf(out, sizeof(out), "uci.load.%s", name);
	probe_out(out, "%s", probe_shown(line));
	uci_free_context(ctx);
	unlink(path);
}

static void lookup_case(const char *path_text)
{
	struct uci_context *ctx = uci_alloc_context();
	struct uci_ptr ptr;
	char buf[256], out[128];
	int ret;

	uci_set_confdir(ctx, dir);
	/* uci_lookup_ptr cuts the string up in place, so it gets a writable copy and not the literal. */
	snprintf(buf, sizeof(buf), "%s", path_text);
	memset(&ptr, 0, sizeof(ptr));
	/* The last argument turns on the extended syntax, which paths such as @iface[0] need. */
	ret = uci_lookup_ptr(ctx, &ptr, buf, true);
	snprintf(out, sizeof(out), "uci.lookup.%s", path_text);
	/* A list has no single string, so net.lan.dns names its option but shows "-" as value. */
	probe_out(out, "%d flags_complete=%d section=%s option=%s value=%s", ret,
		  (ptr.flags & UCI_LOOKUP_COMPLETE) != 0, ptr.s ? ptr.s->e.name : "-",
		  ptr.o ? ptr.o->e.name : "-",
		  ptr.o && ptr.o->type == UCI_TYPE_STRING ? ptr.o->v.string : "-");
	uci_free_context(ctx);
}

int main(int argc, char **argv)
{
	static const struct {
		const char *name, *text;
	} cases[] = {
		{"plain",
		 "config host 'h1'\n\toption ip '10.0.0.1'\n\tlist tag a\n\tlist tag 'b c'\n"},
		{"retyped",
		 "config host 'h1'\n\toption ip '1'\nconfig domain 'h1'\n\toption name 'x'\n"},
		{"same_type_again",
		 "config host 'h1'\n\toption ip '1'\nconfig host 'h1'\n\toption mac 'm'\n"},
		{"valueless_option",
		 "config dhcp 'lan'\n\toption leasetime\n\toption start '100'\n"},
		{"valueless_list", "config dhcp 'lan'\n\tlist x\n\toption start '100'\n"},
		{"option_outside", "option a 'b'\nconfig t 's'\n"},
		{"unterminated_quote", "config t 's'\n\toption a 'b\n"},
		{"escapes",
		 "config t 's'\n\toption a \"x\\\"y\"\n\toption b x\\ y\n\toption c 'it'\\''s'\n"},
		{"concatenated", "config t 's'\n\toption a 'x'\"y\"z\n"},
		{"comments", "# top\nconfig t 's' # after\n\toption a 'b' # c\n\t# inside\n"},
		{"empty_value", "config t 's'\n\toption a ''\n"},
		{"package_line", "package other\nconfig t 's'\n\toption a 'b'\n"},
		{"anonymous", "config t\n\toption a '1'\nconfig t\n\toption a '2'\n"},
		{"bad_section_name", "config t 'a-b'\n\toption a '1'\n"},
		{"bad_option_name", "config t 's'\n\toption 'a.b' '1'\n"},
		{"bad_type", "config 'a b' 's'\n"},
		{"crlf", "config t 's'\r\n\toption a 'b'\r\n"},
		{"list_then_option", "config t 's'\n\tlist a '1'\n\toption a '2'\n"},
		{"option_then_list", "config t 's'\n\toption a '1'\n\tlist a '2'\n"},
		{"extra_words", "config t 's' extra\n\toption a 'b' 'c'\n"},
		{"no_newline_end", "config t 's'\n\toption a 'b'"},
		{"unknown_keyword", "config t 's'\n\tfoo a 'b'\n"},
		{"empty_file", ""},
		{"section_without_type", "config\n"},
		{"multiline_value", "config t 's'\n\toption a 'x\ny'\n"},
		{"long_name",
		 "config t 'abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZ'\n"},
	};

	snprintf(dir, sizeof(dir), "%s", argc > 1 ? argv[1] : "/tmp");
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		load_case(cases[i].name, cases[i].text);

	{
		/* This file stays in place during the lookups, since each of them loads it again in a new
		   context. */
		char path[4200];
		FILE *f;

		snprintf(path, sizeof(path), "%s/net", dir);
		f = fopen(path, "w");
		fputs("config iface 'lan'\n\toption proto 'static'\n\tlist dns 'a'\n"
		      "config iface\n\toption proto 'dhcp'\nconfig host\n\toption proto 'x'\n",
		      f);
		fclose(f);
	}
	lookup_case("net.lan.proto");
	lookup_case("net.lan");
	/* Indexes count sections of one type, named or not: 0 is lan with static, 1 is the anonymous
	   one with dhcp, -1 counts from the end and means that one again, and 5 lies past the end. */
	lookup_case("net.@iface[0].proto");
	lookup_case("net.@iface[1].proto");
	lookup_case("net.@iface[-1].proto");
	lookup_case("net.@iface[5].proto");
	lookup_case("net.@host[0]");
	lookup_case("net.lan.nope");
	lookup_case("net.nope.proto");
	lookup_case("nopkg.a.b");
	lookup_case("net.lan.dns");
	lookup_case("net");
	lookup_case("net..proto");
	return 0;
}

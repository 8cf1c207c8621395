/* libubox's blob, blobmsg, blobmsg_json and avl through the public API. */
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include "probe.h"

/* Feeds fixed inputs to libubox and prints one named line per result, judging none of them itself.
   The JSON cases build or parse a message into the shared buffer b, format it back to text and
   print it with control bytes escaped. The parse cases leave b alone: raw_attr writes wire bytes
   into a local array, blobmsg_parse or blobmsg_parse_array reads them, and show_tb prints the
   resulting slots. Because b is shared, a case that uses it calls blob_buf_init first to drop the
   previous message; main releases it at the end. */
static struct blob_buf b;

/* The formatter returns a heap string that is freed here. A NULL result needs no branch:
   probe_shown turns it into "(null)" and free accepts it. */
static void show_json(const char *name, struct blob_attr *attr, bool list)
{
	char *s = blobmsg_format_json(attr, list);

	probe_out(name, "%s", probe_shown(s));
	free(s);
}

/* Control characters are spelled in octal because an octal escape ends after three digits:
   "a\001b" is a, 1, b, while a hex escape would swallow the b as another digit. */
static void json_escapes(void)
{
	static const struct {
		const char *name, *text;
	} cases[] = {
		{"slash", "/tmp/x"},   {"formfeed", "a\fb"},
		{"backspace", "a\bb"}, {"tab_nl_cr", "\t\n\r"},
		{"ctl01", "a\001b"},   {"ctl1f", "\037"},
		{"del", "a\177b"},     {"quote_bs", "\"\\"},
		{"utf8", "\xc3\xa9"},  {"invalid_utf8", "\xff\xfe"},
		{"lt_gt_amp", "<>&'"},
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char name[64];

		blob_buf_init(&b, 0);
		blobmsg_add_string(&b, "s", cases[i].text);
		snprintf(name, sizeof(name), "json.escape.%s", cases[i].name);
		show_json(name, b.head, true);
	}
}

/* One message holds a member of each kind at the edge of its type: 7 in a bool-sized field, 65535,
   0x80000000 and an all-ones 64-bit value show how the sign bit is printed, and 0.1 and 1e300 how
   doubles are. It also holds an untyped empty field, an empty table and an empty name. */
static void json_scalars(void)
{
	void *c;

	blob_buf_init(&b, 0);
	blobmsg_add_u8(&b, "b", 1);
	blobmsg_add_u8(&b, "b2", 7);
	blobmsg_add_u16(&b, "i16", 65535);
	blobmsg_add_u32(&b, "i32", 0x80000000u);
	blobmsg_add_u64(&b, "i64", 0xffffffffffffffffull);
	blobmsg_add_double(&b, "d", 1.5);
	blobmsg_add_double(&b, "d0", 0.1);
	blobmsg_add_double(&b, "dbig", 1e300);
	blobmsg_add_field(&b, BLOBMSG_TYPE_UNSPEC, "u", NULL, 0);
	/* The cookie in c must go back to the matching close before c is reused, since closing is what
	   fixes the container's length. */
	c = blobmsg_open_array(&b, "a");
	blobmsg_add_string(&b, NULL, "x");
	/* Array elements normally have no name; this one does, to show what the formatter makes of it. */
	blobmsg_add_u32(&b, "named", 1);
	blobmsg_close_array(&b, c);
	c = blobmsg_open_table(&b, "t");
	blobmsg_close_table(&b, c);
	blobmsg_add_string(&b, "", "empty name");
	show_json("json.format.scalars", b.head, true);
	/* Same message with the list flag off, so this line and the one before differ by that flag
	   alone. */
	show_json("json.format.as_array", b.head, false);
	{
		/* Indented output may contain newlines and tabs; probe_shown writes them as \x0a and \x09,
		   which keeps the case on one line. */
		char *s = blobmsg_format_json_indent(b.head, true, 0);

		probe_out("json.format.indent0", "%s", probe_shown(s));
		free(s);
		s = blobmsg_format_json_indent(b.head, true, -1);
		probe_out("json.format.indent_neg", "%s", probe_shown(s));
		free(s);
	}
	{
		/* blob_data(b.head) is the first attribute inside the head, here "b", so a single value is
		   formatted rather than the whole message. */
		char *s = blobmsg_format_json_value(blob_data(b.head));

		probe_out("json.format.value_first", "%s", probe_shown(s));
		free(s);
	}
}

/* Each text is parsed and, if accepted, formatted again, so the line shows both the verdict and
   what was kept. In int_types, 2147483648 and -2147483649 lie one step outside the 32-bit signed
   range, and 2147483647 is its last value. */
static void json_parse_string(void)
{
	static const struct {
		const char *name, *text;
	} cases[] = {
		{"object", "{\"a\":1}"},
		{"trailing_word", "{\"a\":1} xyz"},
		{"second_object", "{\"a\":1}{\"b\":2}"},
		{"trailing_newline", "{\"a\":1}\n"},
		{"leading_space", "  {\"a\":1}"},
		{"array_top", "[1,2]"},
		{"number_top", "5"},
		{"empty", ""},
		{"truncated", "{\"a\":"},
		{"int_types", "{\"a\":2147483647,\"b\":2147483648,\"c\":-2147483649,\"d\":1.0,"
			      "\"e\":true,\"f\":null}"},
		{"huge_int", "{\"a\":99999999999999999999}"},
		{"dup_keys", "{\"a\":1,\"a\":2}"},
		{"nested", "{\"a\":{\"b\":[1,{\"c\":\"d\"}]}}"},
		{"comment", "{\"a\":1 /* c */}"},
		{"single_quote", "{'a':1}"},
		{"escaped", "{\"a\":\"\\u00e9\\/\\f\"}"},
		{"nul_escape", "{\"a\":\"x\\u0000y\"}"},
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char name[64];
		bool ok;

		blob_buf_init(&b, 0);
		ok = blobmsg_add_json_from_string(&b, cases[i].text);
		snprintf(name, sizeof(name), "json.parse.%s", cases[i].name);
		if (ok) {
			char *s = blobmsg_format_json(b.head, true);

			probe_out(name, "ok %s", probe_shown(s));
			free(s);
		} else {
			probe_out(name, "refused");
		}
	}
}

/* Puts each case in a file of its own under dir, named by index (json-0, json-1, ...), and removes
   it after parsing. If a file can't be created the function returns at once, so the remaining
   cases, "missing" included, print nothing. */
static void json_parse_file(const char *dir)
{
	static const struct {
		const char *name;
		const char *bytes;
		/* The length is explicit because some inputs contain a zero byte, where strlen would stop:
		   nul_after is 7 bytes of JSON, the zero and "junk", 12 in all. */
		size_t len;
	} cases[] = {
		{"object", "{\"a\":1}\n", 8},
		{"trailing_line", "{\"a\":1}\nxyz\n", 12},
		{"second_object", "{\"a\":1}\n{\"b\":2}\n", 16},
		{"nul_after", "{\"a\":1}\0junk", 12},
		{"nul_inside", "{\"a\":\0 1}", 9},
		{"empty", "", 0},
		{"array", "[1]", 3},
	};
	char path[4096];

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char name[64];
		FILE *f;
		bool ok;

		snprintf(path, sizeof(path), "%s/json-%zu", dir, i);
		f = fopen(path, "wb");
		if (!f)
			return;
		fwrite(cases[i].bytes, 1, cases[i].len, f);
		fclose(f);
		blob_buf_init(&b, 0);
		ok = blobmsg_add_json_from_file(&b, path);
		snprintf(name, sizeof(name), "json.file.%s", cases[i].name);
		if (ok) {
			char *s = blobmsg_format_json(b.head, true);

			probe_out(name, "ok %s", probe_shown(s));
			free(s);
		} else {
			probe_out(name, "refused");
		}
		unlink(path);
	}
	blob_buf_init(&b, 0);
	snprintf(path, sizeof(path), "%s/missing", dir);
	probe_out("json.file.missing", "%d", blobmsg_add_json_from_file(&b, path));
}

/* Raw blobmsg attributes, written as the wire has them. */
static size_t raw_attr(uint8_t *out, int type, const char *name, const void *data, size_t dlen,
		       size_t claim_extra)
{
	/* The name header is a 2-byte length, the name and its NUL, rounded up to 4. For "a" that is 4
	   bytes, so with 2 bytes of data len is 4 + 4 + 2 = 10 and the padded size returned is 12. The
	   caller must provide room for that size. */
	size_t nlen = strlen(name);
	size_t hdr = (2 + nlen + 1 + 3) & ~(size_t)3;
	size_t len = 4 + hdr + dlen;
	/* The length field occupies the low 24 bits, below the type. claim_extra raises only this
	   claimed length; no further bytes are written for it. */
	uint32_t id_len =
		htonl(BLOB_ATTR_EXTENDED | ((uint32_t)type << 24) | (uint32_t)(len + claim_extra));
	uint16_t nl = htons((uint16_t)nlen);

	/* Zeroing first supplies the name's NUL and the padding, neither of which is copied below. */
	memset(out, 0, (len + 3) & ~(size_t)3);
	memcpy(out, &id_len, 4);
	memcpy(out + 4, &nl, 2);
	memcpy(out + 6, name, nlen);
	memcpy(out + 4 + hdr, data, dlen);
	return (len + 3) & ~(size_t)3;
}

/* Prints "-" for an empty slot, the text for a string and "t" plus the type number for anything
   else. The slots point into the parsed buffer, so this must run before the next case overwrites
   it. */
static void show_tb(const char *name, int ret, struct blob_attr **tb, int n)
{
	char line[512];
	size_t used = 0;

	used += (size_t)snprintf(line, sizeof(line), "ret=%d", ret);
	/* snprintf returns the length it wanted, so after a cut line used reaches 512 or more; the
	   check then ends the loop before sizeof(line) - used could wrap. */
	for (int i = 0; i < n && used < sizeof(line); i++) {
		if (!tb[i])
			used += (size_t)snprintf(line + used, sizeof(line) - used, " -");
		else if (blobmsg_type(tb[i]) == BLOBMSG_TYPE_STRING)
			used += (size_t)snprintf(line + used, sizeof(line) - used, " %s",
						 blobmsg_get_string(tb[i]));
		else
			used += (size_t)snprintf(line + used, sizeof(line) - used, " t%d",
						 blobmsg_type(tb[i]));
	}
	probe_out(name, "%s", line);
}

static void parse_cases(void)
{
	static const struct blobmsg_policy pol[] = {
		{"a", BLOBMSG_TYPE_STRING},
		{"b", BLOBMSG_TYPE_INT32},
		{"c", BLOBMSG_TYPE_STRING},
	};
	struct blob_attr *tb[3];
	uint8_t msg[256];
	size_t n;
	/* Integers travel in network byte order, and raw_attr copies its data unchanged. */
	uint32_t v = htonl(5);
	int ret;

	/* Filling the slots with non-null junk means a "-" in the output was written by the parser and
	   not left over. */
	memset(tb, 0xff, sizeof(tb));
	ret = blobmsg_parse(pol, 3, tb, msg, 0);
	show_tb("blobmsg.parse.empty", ret, tb, 3);

	memset(tb, 0xff, sizeof(tb));
	ret = blobmsg_parse(pol, 3, tb, NULL, 0);
	show_tb("blobmsg.parse.null", ret, tb, 3);

	/* a good, b with a wrong length, c good */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "x", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_INT32, "b", "\0\0", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "c", "y", 2, 0);
	/* With c valid after the bad b, the output tells whether parsing skips one attribute or gives
	   up on the rest. */
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.bad_middle", ret, tb, 3);

	/* a string without its NUL, then c */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "xy", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "c", "y", 2, 0);
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.unterminated_string", ret, tb, 3);

	/* a good, then c claiming more than the buffer has */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "x", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "c", "y", 2, 64);
	/* c claims 10 + 64 = 74 bytes while 12 remain in the length passed. */
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.truncated_last", ret, tb, 3);

	/* the last attribute cut short in the length given */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "x", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_INT32, "b", &v, 4, 0);
	/* The two attributes take 12 + 12 = 24 bytes but 22 are passed, so b claims 12 where 10
	   remain. */
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n - 2);
	show_tb("blobmsg.parse.len_short", ret, tb, 3);

	/* an attribute with a wrong type for its policy, and one unknown */
	n = raw_attr(msg, BLOBMSG_TYPE_INT32, "a", &v, 4, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "zz", "q", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "c", "y", 2, 0);
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.wrong_type", ret, tb, 3);

	/* the same name twice: which one is kept */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "1", 2, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "a", "2", 2, 0);
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.dup", ret, tb, 3);

	/* a header shorter than a blob attribute */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "x", 2, 0);
	ret = blobmsg_parse(pol, 3, tb, msg, 2);
	show_tb("blobmsg.parse.short_header", ret, tb, 3);

	/* an attribute without the extended bit */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "x", 2, 0);
	/* The id and length word is big-endian, so its top bit, the extended flag, is in the first
	   byte. */
	msg[0] &= 0x7f;
	ret = blobmsg_parse(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse.not_extended", ret, tb, 3);

	/* arrays: positional policies against values of other types */
	n = raw_attr(msg, BLOBMSG_TYPE_INT32, "", &v, 4, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "", "s2", 3, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_STRING, "", "s3", 3, 0);
	/* The values are int32, string, string against string, int32, string: only the third position
	   agrees. */
	ret = blobmsg_parse_array(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse_array.mismatch", ret, tb, 3);
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "", "s1", 3, 0);
	n += raw_attr(msg + n, BLOBMSG_TYPE_INT32, "", &v, 4, 0);
	ret = blobmsg_parse_array(pol, 3, tb, msg, (unsigned int)n);
	show_tb("blobmsg.parse_array.match", ret, tb, 3);
	ret = blobmsg_parse_array(pol, 3, tb, msg, 0);
	show_tb("blobmsg.parse_array.empty", ret, tb, 3);

	/* check_attr on the same shapes */
	n = raw_attr(msg, BLOBMSG_TYPE_STRING, "a", "xy", 2, 0);
	probe_out("blobmsg.check_attr.unterminated", "%d",
		  blobmsg_check_attr((struct blob_attr *)msg, true));
	n = raw_attr(msg, BLOBMSG_TYPE_INT32, "a", "\0\0", 2, 0);
	probe_out("blobmsg.check_attr.short_int", "%d",
		  blobmsg_check_attr((struct blob_attr *)msg, true));
	/* Twelve bytes of data where an int64 has eight, the opposite of the short int above. */
	n = raw_attr(msg, BLOBMSG_TYPE_INT64, "a", "\0\0\0\0\0\0\0\0\0\0\0\0", 12, 0);
	probe_out("blobmsg.check_attr.long_int64", "%d",
		  blobmsg_check_attr((struct blob_attr *)msg, true));
	n = raw_attr(msg, 99, "a", "x", 1, 0);
	probe_out("blobmsg.check_attr.unknown_type", "%d",
		  blobmsg_check_attr((struct blob_attr *)msg, true));
	(void)n;
}

/* Covers growth and lengths. The loop asks for 300 * 60000 = 18,000,000 bytes, more than the
   16,777,215 a 24-bit length can express, and i ends as the number of puts that succeeded. */
static void buf_cases(void)
{
	char big[70000];
	int i;

	memset(big, 'x', sizeof(big));
	blob_buf_init(&b, 0);
	blob_put(&b, 1, big, sizeof(big));
	probe_out("blob.put_large", "%zu", (size_t)blob_len(b.head));
	blob_buf_init(&b, 0);
	for (i = 0; i < 300; i++)
		if (!blob_put(&b, 1, big, 60000))
			break;
	probe_out("blob.grow_until_fail", "%d", i);
	probe_out("blob.raw_len_after", "%zu", (size_t)blob_raw_len(b.head));
	/* Gives the grown memory back, so the small lengths below come from a newly allocated buffer. */
	blob_buf_free(&b);
	blob_buf_init(&b, 0);
	probe_out("blob.init_len", "%zu", (size_t)blob_raw_len(b.head));
	blobmsg_add_string(&b, "k", "v");
	probe_out("blob.one_string_len", "%zu", (size_t)blob_raw_len(b.head));
	probe_out("blobmsg.data_len", "%zu", blobmsg_data_len(blob_data(b.head)));
	probe_out("blobmsg.name", "%s", blobmsg_name(blob_data(b.head)));
}

/* The tree links these nodes in place and keeps only a pointer to the key, so nodes and keys must
   outlive its use. k is the insertion index, which tells nodes with equal keys apart. */
struct node {
	struct avl_node avl;
	int k;
};

static void avl_cases(void)
{
	struct avl_tree t;
	static struct node nodes[6];
	static char keys[6][4] = {"d", "b", "a", "c", "b", "e"};
	struct node *n;
	char line[128] = "";

	/* With duplicates disallowed the second "b" (index 4) is refused, leaving five nodes in the
	   order a b c d e. */
	avl_init(&t, avl_strcmp, false, NULL);
	for (int i = 0; i < 6; i++) {
		nodes[i].avl.key = keys[i];
		nodes[i].k = i;
		probe_out("avl.insert", "%s %d", keys[i], avl_insert(&t, &nodes[i].avl));
	}
	avl_for_each_element(&t, n, avl)
		snprintf(line + strlen(line), sizeof(line) - strlen(line), "%s ",
			 (const char *)n->avl.key);
	probe_out("avl.order", "%s", line);
	probe_out("avl.count", "%u", t.count);
	n = avl_find_element(&t, "c", n, avl);
	probe_out("avl.find", "%d", n ? n->k : -1);
	/* "bb" is not a key and sorts between b and c, so the nearest key above is c (k 3) and the
	   nearest below is b (k 1). */
	n = avl_find_ge_element(&t, "bb", n, avl);
	probe_out("avl.find_ge", "%d", n ? n->k : -1);
	n = avl_find_le_element(&t, "bb", n, avl);
	probe_out("avl.find_le", "%d", n ? n->k : -1);

	/* Starts the tree again with duplicates allowed, reusing the same nodes and keys. All six can
	   now go in, and k is printed because both "b" nodes have the same key. */
	avl_init(&t, avl_strcmp, true, NULL);
	for (int i = 0; i < 6; i++)
		avl_insert(&t, &nodes[i].avl);
	line[0] = 0;
	avl_for_each_element(&t, n, avl)
		snprintf(line + strlen(line), sizeof(line) - strlen(line), "%d ", n->k);
	probe_out("avl.dup_order", "%s", line);
	/* Removes the first "b" inserted; the listing then shows whether its duplicate, index 4, keeps
	   its place. */
	avl_delete(&t, &nodes[1].avl);
	line[0] = 0;
	avl_for_each_element(&t, n, avl)
		snprintf(line + strlen(line), sizeof(line) - strlen(line), "%d ", n->k);
	probe_out("avl.after_delete", "%s", line);
}

/* The optional argument is the folder for the temporary JSON files. The exit status is 0 whatever
   the cases print, so the results are in the output alone. */
int main(int argc, char **argv)
{
	const char *dir = argc > 1 ? argv[1] : "/tmp";

	json_escapes();
	json_scalars();
	json_parse_string();
	json_parse_file(dir);
	parse_cases();
	buf_cases();
	avl_cases();
	blob_buf_free(&b);
	return 0;
}

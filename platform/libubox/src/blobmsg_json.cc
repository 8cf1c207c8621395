// blobmsg <-> JSON: parsing on json-c, formatting of our own in the way
// the platform's command line client prints messages.
#include <libubox/blobmsg_json.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Deeper nesting prints as null: a hostile message must not exhaust the
// stack of the recursive formatter.
constexpr int max_depth = 256;

// Larger files cannot fit in a message (24-bit lengths) anyway.
constexpr size_t max_file = 64u << 20;

// Where a failed addition rolls back to.
struct buf_mark {
	// An offset, since the addition to be undone may have moved the buffer.
	size_t head;
	size_t head_len;
};

// The head must not be NULL; both callers check that first.
buf_mark mark_take(const struct blob_buf *b)
{
	return {static_cast<size_t>(reinterpret_cast<const char *>(b->head) -
				    static_cast<const char *>(b->buf)),
		blob_raw_len(b->head)};
}

void mark_restore(struct blob_buf *b, const buf_mark &m)
{
	// Going back to the old head also abandons any nest the failed addition left open, and the
	// shorter length drops whatever was appended.
	b->head = reinterpret_cast<struct blob_attr *>(static_cast<char *>(b->buf) + m.head);
	blob_set_raw_len(b->head, static_cast<unsigned int>(m.head_len));
}

bool add_array(struct blob_buf *b, json_object *obj)
{
	size_t n = json_object_array_length(obj);

	// Elements carry no name. Those added before a failure stay in place here;
	// blobmsg_add_json_element rolls them back.
	for (size_t i = 0; i < n; i++)
		if (!blobmsg_add_json_element(b, NULL, json_object_array_get_idx(obj, i)))
			return false;
	return true;
}

bool add_int(struct blob_buf *b, const char *name, json_object *obj)
{
	int64_t v = json_object_get_int64(obj);

	// The smallest fitting type is chosen from two: -1 is stored as INT32 and prints as -1 again,
	// while 3000000000 exceeds INT32_MAX and becomes INT64.
	if (v >= INT32_MIN && v <= INT32_MAX)
		return blobmsg_add_u32(b, name, static_cast<uint32_t>(static_cast<int32_t>(v))) ==
		       0;
	return blobmsg_add_u64(b, name, static_cast<uint64_t>(v)) == 0;
}

// Parses the first JSON value of text[len] (text[len] must be NUL). As
// json-c's own readers do, whatever follows a complete value (a second
// value, a line of text, a NUL) is not read.
json_object *parse_text(const char *text, size_t len)
{
	json_tokener *tok = json_tokener_new();

	if (!tok)
		return NULL;
	// The NUL ends a value that has no end mark of its own (a number).
	json_object *obj = json_tokener_parse_ex(tok, text, static_cast<int>(len + 1));
	if (json_tokener_get_error(tok) != json_tokener_success) {
		json_object_put(obj);
		obj = NULL;
	}
	json_tokener_free(tok);
	return obj;
}

bool add_text(struct blob_buf *b, const char *text, size_t len)
{
	// Keeps len + 1 within the int that the tokener takes.
	if (len > 0x7ffffffe)
		return false;
	json_object *obj = parse_text(text, len);
	bool ok =
		obj && json_object_get_type(obj) == json_type_object && blobmsg_add_object(b, obj);

	// Released on success too, since the message holds its own copies of the values.
	json_object_put(obj);
	return ok;
}

// Reads all of file, NUL-terminated, into a malloc'ed buffer.
char *read_file(const char *file, size_t *len)
{
	// The e flag closes the descriptor on exec, so child processes do not inherit it.
	FILE *f = fopen(file, "re");

	if (!f)
		return NULL;

	size_t size = 4096, used = 0;
	char *data = static_cast<char *>(malloc(size));
	while (data) {
		// One byte stays free for the NUL: after 4095 bytes in a 4096-byte buffer, it doubles to
		// 8192 before the next read.
		if (used + 1 >= size) {
			if (size > max_file) {
				free(data);
				data = NULL;
				break;
			}
			char *p = static_cast<char *>(realloc(data, size * 2));
			if (!p) {
				free(data);
				data = NULL;
				break;
			}
			data = p;
			size *= 2;
		}
		size_t n = fread(data + used, 1, size - used - 1, f);
		used += n;
		// A short read just loops again; only a read of nothing ends the loop, and ferror tells an
		// error from the end of the file.
		if (n == 0) {
			if (ferror(f)) {
				free(data);
				data = NULL;
			}
			break;
		}
	}
	fclose(f);
	if (data) {
		data[used] = 0;
		*len = used;
	}
	return data;
}

// --- formatting ---

struct out {
	// Allocated by out_put and handed to the caller by out_finish.
	char *buf;
	// Does not count the NUL that follows the text.
	size_t len;
	size_t size;
	// Stays set once an allocation fails and turns later writes into no-ops, so the formatting
	// functions need no error checks.
	bool failed;
	bool indent;
	// Tabs per line; it starts at the caller's indent, unlike depth, which counts open containers
	// from zero for the max_depth limit.
	int level;
	int depth;
	// May supply the text for a value; NULL from it selects the built-in formatting.
	blobmsg_json_format_t cb;
	void *priv;
};

void out_put(out *s, const char *p, size_t n)
{
	if (s->failed)
		return;
	// The extra byte is for the NUL: with len 250 and size 256, adding 10 needs 261 and doubles to
	// 512.
	if (s->len + n + 1 > s->size) {
		size_t size = s->size ? s->size : 256;
		while (size < s->len + n + 1)
			size *= 2;
		char *nb = static_cast<char *>(realloc(s->buf, size));
		if (!nb) {
			// The old block is still in s->buf, and out_finish frees it.
			s->failed = true;
			return;
		}
		s->buf = nb;
		s->size = size;
	}
	memcpy(s->buf + s->len, p, n);
	s->len += n;
	s->buf[s->len] = 0;
}

void out_str(out *s, const char *p)
{
	out_put(s, p, strlen(p));
}

void out_newline(out *s)
{
	if (!s->indent)
		return;
	out_put(s, "\n", 1);
	for (int i = 0; i < s->level; i++)
		out_put(s, "\t", 1);
}

void out_string(out *s, const char *p, size_t n)
{
	const char *end = p + n;
	const char *run = p;

	out_put(s, "\"", 1);
	for (; p < end; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		char esc[8];

		switch (c) {
		case '"':
			strcpy(esc, "\\\"");
			break;
		case '\\':
			strcpy(esc, "\\\\");
			break;
		case '\b':
			strcpy(esc, "\\b");
			break;
		case '\n':
			strcpy(esc, "\\n");
			break;
		case '\r':
			strcpy(esc, "\\r");
			break;
		case '\t':
			strcpy(esc, "\\t");
			break;
		default:
			if (c >= 0x20)
				continue;
			snprintf(esc, sizeof(esc), "\\u%04x", c);
			break;
		}
		out_put(s, run, static_cast<size_t>(p - run));
		out_str(s, esc);
		run = p + 1;
	}
	out_put(s, run, static_cast<size_t>(end - run));
	out_put(s, "\"", 1);
}

// Whether the name header of an extended attribute fits and its name
// is terminated.
bool name_ok(const struct blob_attr *attr)
{
	size_t len = blob_len(attr);

	if (len < sizeof(struct blobmsg_hdr))
		return false;
	const struct blobmsg_hdr *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
	size_t namelen = blobmsg_namelen(hdr);
	// The order matters: the header, terminator included, must fit before name[namelen] is read.
	return static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned int>(namelen))) <= len &&
	       hdr->name[namelen] == 0;
}

// Whether the value of attr has the size its type needs, so reading it
// stays inside the attribute.
bool value_ok(const struct blob_attr *attr)
{
	// Checks header, name and value size together; false allows an empty name.
	if (blob_is_extended(attr))
		return blobmsg_check_attr(attr, false);

	size_t len = blobmsg_data_len(attr);
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_INT8:
		return len == 1;
	case BLOBMSG_TYPE_INT16:
		return len == 2;
	case BLOBMSG_TYPE_INT32:
		return len == 4;
	case BLOBMSG_TYPE_INT64:
	case BLOBMSG_TYPE_DOUBLE:
		return len == 8;
	// Strings without a name header pass unchecked, terminated or not, so format_value bounds
	// their length itself.
	default:
		return true;
	}
}

void out_double(out *s, double d)
{
	// As the platform's formatter prints them: "%lf", six decimals, every
	// integer digit (up to 309 of them), and nan or inf as C spells them.
	char num[320];

	// The longest result is a sign, 309 digits, the point, six decimals and the NUL: 318 bytes.
	snprintf(num, sizeof(num), "%lf", d);
	out_str(s, num);
}

void format_list(out *s, const struct blob_attr *attr, bool array);

void format_value(out *s, struct blob_attr *attr)
{
	char num[32];

	// Asked before value_ok, so the callback also sees malformed values and has to check sizes
	// itself. Its text goes out as is, without quoting, and may replace a whole container.
	if (s->cb) {
		const char *text = s->cb(s->priv, attr);
		if (text) {
			out_str(s, text);
			return;
		}
	}
	if (!value_ok(attr)) {
		out_str(s, "null");
		return;
	}
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_INT8:
		// Booleans are stored as INT8, so each nonzero INT8 prints as true.
		out_str(s, blobmsg_get_u8(attr) ? "true" : "false");
		break;
	case BLOBMSG_TYPE_INT16:
		// The cast restores the sign: 0xffff prints as -1.
		snprintf(num, sizeof(num), "%d", static_cast<int16_t>(blobmsg_get_u16(attr)));
		out_str(s, num);
		break;
	case BLOBMSG_TYPE_INT32:
		snprintf(num, sizeof(num), "%d", static_cast<int32_t>(blobmsg_get_u32(attr)));
		out_str(s, num);
		break;
	case BLOBMSG_TYPE_INT64:
		snprintf(num, sizeof(num), "%lld",
			 static_cast<long long>(static_cast<int64_t>(blobmsg_get_u64(attr))));
		out_str(s, num);
		break;
	case BLOBMSG_TYPE_DOUBLE:
		out_double(s, blobmsg_get_double(attr));
		break;
	case BLOBMSG_TYPE_STRING: {
		const char *str = blobmsg_get_string(attr);
		size_t len = blobmsg_data_len(attr);
		out_string(s, str, strnlen(str, len));
		break;
	}
	case BLOBMSG_TYPE_TABLE:
		format_list(s, attr, false);
		break;
	case BLOBMSG_TYPE_ARRAY:
		format_list(s, attr, true);
		break;
	// Includes UNSPEC, the type under which blobmsg_add_json_element stores a JSON null.
	default:
		out_str(s, "null");
		break;
	}
}

void format_name(out *s, const struct blob_attr *attr)
{
	// An extended attribute must have passed name_ok, as the name is read here unchecked.
	if (blob_is_extended(attr))
		out_string(
			s, blobmsg_name(attr),
			blobmsg_namelen(static_cast<const struct blobmsg_hdr *>(blob_data(attr))));
	else
		out_str(s, "\"\"");
	out_str(s, s->indent ? ": " : ":");
}

void format_list(out *s, const struct blob_attr *attr, bool array)
{
	struct blob_attr *pos;
	size_t rem;
	bool first = true;

	if (s->depth >= max_depth) {
		out_str(s, "null");
		return;
	}
	s->depth++;
	out_str(s, array ? "[" : "{");
	// Raised before the first line break and lowered before the last, so children sit one tab
	// deeper than the closing bracket. An empty container still gets both breaks.
	s->level++;
	out_newline(s);
	blobmsg_for_each_attr(pos, attr, rem) {
		if (!first) {
			out_str(s, ",");
			out_newline(s);
		}
		// Names of a header that does not fit are not read. An empty
		// name is left out, as the platform's writer does: its value
		// stands alone, which is not JSON.
		if (!array) {
			if (blob_is_extended(pos) && !name_ok(pos))
				out_str(s, s->indent ? "\"\": " : "\"\":");
			else if (!blob_is_extended(pos) || blobmsg_name(pos)[0])
				format_name(s, pos);
		}
		format_value(s, pos);
		first = false;
	}
	s->level--;
	s->depth--;
	out_newline(s);
	out_str(s, array ? "]" : "}");
}

char *out_finish(out *s)
{
	// The caller frees the result. After a failure the partial text is dropped, so truncated
	// output is never returned.
	if (s->failed || !s->buf) {
		free(s->buf);
		return NULL;
	}
	return s->buf;
}

// The writer's state for one formatting call; a negative indent means compact.
out out_start(blobmsg_json_format_t cb, void *priv, int indent)
{
	// The zeroed buf and size make the first out_put allocate.
	out s = {};
	s.indent = indent >= 0;
	s.level = indent >= 0 ? indent : 0;
	s.cb = cb;
	s.priv = priv;
	return s;
}

}  // namespace

extern "C" {

bool blobmsg_add_object(struct blob_buf *b, json_object *obj)
{
	if (!obj || !b->head || json_object_get_type(obj) != json_type_object)
		return false;

	// The fields go straight into the current head, without a table of their own, so undoing them
	// needs a mark here.
	buf_mark m = mark_take(b);
	struct json_object_iterator it = json_object_iter_begin(obj);
	struct json_object_iterator end = json_object_iter_end(obj);
	for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
		if (!blobmsg_add_json_element(b, json_object_iter_peek_name(&it),
					      json_object_iter_peek_value(&it))) {
			// Removes the fields already added, so the object goes in whole or not at all.
			mark_restore(b, m);
			return false;
		}
	}
	return true;
}

bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj)
{
	void *c;
	bool ok;

	if (!b->head)
		return false;

	buf_mark m = mark_take(b);
	// json-c represents a JSON null as a NULL pointer, so a NULL obj is a value here, not an
	// error.
	switch (obj ? json_object_get_type(obj) : json_type_null) {
	case json_type_object:
		c = blobmsg_open_table(b, name);
		// Recurses through blobmsg_add_object for the members. On failure the table stays open,
		// and mark_restore below makes the outer attribute the head again.
		ok = c && blobmsg_add_object(b, obj);
		if (ok)
			blobmsg_close_table(b, c);
		break;
	case json_type_array:
		c = blobmsg_open_array(b, name);
		ok = c && add_array(b, obj);
		if (ok)
			blobmsg_close_array(b, c);
		break;
	case json_type_string:
		ok = blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
		break;
	case json_type_boolean:
		ok = blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
		break;
	case json_type_int:
		ok = add_int(b, name, obj);
		break;
	case json_type_double:
		ok = blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
		break;
	case json_type_null:
		ok = blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, NULL, 0) == 0;
		break;
	default:
		ok = false;
		break;
	}
	if (!ok)
		mark_restore(b, m);
	return ok;
}

bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
	if (!str || !b->head)
		return false;
	return add_text(b, str, strlen(str));
}

bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file)
{
	size_t len = 0;

	if (!file || !b->head)
		return false;
	char *text = read_file(file, &len);
	if (!text)
		return false;
	// Passing the count of bytes read, not strlen, keeps text behind an embedded NUL from being
	// ignored unnoticed.
	bool ok = add_text(b, text, len);
	free(text);
	return ok;
}

char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
				  void *priv, int indent)
{
	out s = out_start(cb, priv, indent);

	// Nothing has been allocated yet, so returning here leaks nothing.
	if (!attr)
		return NULL;
	if (list) {
		// Whatever is not an extended array prints as an object, including a plain root without a
		// name header. The callback is asked only about the children, not about attr.
		bool array = blob_is_extended(attr) && blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY;
		format_list(&s, attr, array);
	} else {
		// A named attribute gives a bare name and value pair without braces around it.
		if (blob_is_extended(attr) && name_ok(attr) && blobmsg_name(attr)[0])
			format_name(&s, attr);
		format_value(&s, attr);
	}
	return out_finish(&s);
}

char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
					void *priv, int indent)
{
	out s = out_start(cb, priv, indent);

	if (!attr)
		return NULL;
	// The name is left out even if there is one, and the callback is asked about attr itself
	// first.
	format_value(&s, attr);
	return out_finish(&s);
}

}  // extern "C"

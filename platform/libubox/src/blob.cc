// blob buffers: building attribute trees in one growing allocation.
#include <libubox/blob.h>

#include <stdlib.h>
#include <string.h>

namespace {

// Builds and reads trees of length-prefixed attributes held in one reallocatable block. A buffer
// is opened with blob_buf_init; after that blob_new appends at the end of the attribute that head
// points to and widens that attribute's length. The put calls go through blob_new, while nesting
// moves head down to a child and back up again. Growth can move the block, so code that spans an
// append keeps offsets and turns them into pointers afterwards. The parsing calls hand back
// pointers into the message, not copies.
constexpr size_t attr_hdr_len = sizeof(struct blob_attr);

// Offsets of the buffer are stable across realloc; pointers are not.
size_t buf_offset(const struct blob_buf *buf, const void *p)
{
	return static_cast<size_t>(static_cast<const char *>(p) -
				   static_cast<const char *>(buf->buf));
}

void *buf_at(const struct blob_buf *buf, size_t offset)
{
	return static_cast<char *>(buf->buf) + offset;
}

// Default growth, as the platform's: by what is missing, rounded up to
// the next 256 bytes (the buffer's length shows it).
bool buffer_grow(struct blob_buf *buf, int minlen)
{
	// An exact multiple gets a further block: 255 missing bytes add 256, but 256 add 512.
	size_t delta = (static_cast<size_t>(minlen) / 256 + 1) * 256;
	size_t len = static_cast<size_t>(buf->buflen) + delta;
	void *p = realloc(buf->buf, len);

	// On failure realloc leaves the old block in place, so buf is still usable and still has to be
	// freed.
	if (!p)
		return false;
	memset(static_cast<char *>(p) + buf->buflen, 0, delta);
	buf->buf = p;
	buf->buflen = static_cast<int>(len);
	return true;
}

// The id sits above the length in one big-endian word: id 1 with raw_len 9 gives 0x01000009. The
// mask keeps a large id out of the extended flag, which starts clear.
void attr_init(struct blob_attr *attr, int id, size_t raw_len)
{
	uint32_t word = (static_cast<uint32_t>(id) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;

	word |= static_cast<uint32_t>(raw_len) & BLOB_ATTR_LEN_MASK;
	attr->id_len = cpu_to_be32(word);
}

// Makes room for a raw_len attribute at offset; NULL when out of memory
// or when the message would outgrow the 24-bit length of its root.
struct blob_attr *buf_reserve(struct blob_buf *buf, size_t offset, size_t raw_len)
{
	// The padded end is what must fit, since blob_fill_pad later writes up to it. No length is
	// changed here; blob_new does that once the space is certain.
	size_t end = offset +
		     ((raw_len + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1));

	if (raw_len > BLOB_ATTR_LEN_MASK || end > BLOB_ATTR_LEN_MASK)
		return NULL;
	if (end > static_cast<size_t>(buf->buflen) &&
	    !blob_buf_grow(buf, static_cast<int>(end - static_cast<size_t>(buf->buflen))))
		return NULL;
	return static_cast<struct blob_attr *>(buf_at(buf, offset));
}

// As the platform checks a policy: its type says how the data must look
// (whatever the attribute's id), and its lengths bound the whole
// attribute, header included.
bool blob_attr_valid(struct blob_attr *pos, const struct blob_attr_info *info)
{
	unsigned int len = static_cast<unsigned int>(blob_len(pos));
	size_t raw = blob_raw_len(pos);

	if (!info)
		return true;
	if (info->type < BLOB_ATTR_LAST &&
	    !blob_check_type(blob_data(pos), len, static_cast<int>(info->type)))
		return false;
	// Zero means no bound. As raw counts the 4-byte header, a minimum payload of 4 is written as
	// minlen 8.
	if (info->minlen && raw < info->minlen)
		return false;
	if (info->maxlen && raw > info->maxlen)
		return false;
	return !info->validate || info->validate(info, pos);
}

}  // namespace

extern "C" {

// A raw length of 9 pads to 12, so three bytes are zeroed. Reused buffers hold old bytes there,
// and blob_attr_equal compares padding too.
void blob_fill_pad(struct blob_attr *attr)
{
	size_t raw = blob_raw_len(attr);
	size_t pad = blob_pad_len(attr);

	if (pad > raw)
		memset(reinterpret_cast<char *>(attr) + raw, 0, pad - raw);
}

// len counts the header; the id and the extended flag are kept.
void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
	uint32_t word = be32_to_cpu(attr->id_len) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);

	word |= len & BLOB_ATTR_LEN_MASK;
	attr->id_len = cpu_to_be32(word);
}

bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2)
{
	if (!a1 && !a2)
		return true;
	if (!a1 || !a2)
		return false;
	if (blob_pad_len(a1) != blob_pad_len(a2))
		return false;
	return memcmp(a1, a2, blob_pad_len(a1)) == 0;
}

bool blob_buf_grow(struct blob_buf *buf, int minlen)
{
	size_t head = buf->head ? buf_offset(buf, buf->head) : 0;
	// Offset 0 is a valid place for the root, so a missing head needs its own flag.
	bool had_head = buf->head != NULL;

	if (minlen <= 0)
		return true;
	// No buffer past what the 24-bit length of its root can say.
	if (static_cast<size_t>(buf->buflen) + static_cast<size_t>(minlen) > BLOB_ATTR_LEN_MASK)
		return false;
	if (!buf->grow || !buf->grow(buf, minlen))
		return false;
	if (had_head)
		buf->head = static_cast<struct blob_attr *>(buf_at(buf, head));
	return true;
}

int blob_buf_init(struct blob_buf *buf, int id)
{
	// buf->grow is read before anything sets it, so a new blob_buf must be zeroed or carry its own
	// callback. An existing block is reused; if this fails, head stays NULL and later appends are
	// refused.
	if (!buf->grow)
		buf->grow = buffer_grow;
	buf->head = NULL;
	struct blob_attr *root = buf_reserve(buf, 0, attr_hdr_len);
	if (!root)
		return -1;
	attr_init(root, id, attr_hdr_len);
	buf->head = root;
	return 0;
}

// The grow callback is kept, so the buffer can be opened again with blob_buf_init.
void blob_buf_free(struct blob_buf *buf)
{
	free(buf->buf);
	buf->buf = NULL;
	buf->head = NULL;
	buf->buflen = 0;
}

// The payload is left unwritten for the caller to fill. The result is good only until the next
// growth.
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
	if (!buf->head || payload < 0)
		return NULL;

	size_t head = buf_offset(buf, buf->head);
	size_t offset = head + blob_pad_len(buf->head);
	size_t raw_len = attr_hdr_len + static_cast<size_t>(payload);
	struct blob_attr *attr = buf_reserve(buf, offset, raw_len);
	if (!attr)
		return NULL;

	attr_init(attr, id, raw_len);
	blob_fill_pad(attr);
	// With a bare root at 0, a payload of 5 goes to offset 4, takes 9 bytes padded to 12, and sets
	// the root's length to 16. Outer parents are not updated until blob_nest_end.
	blob_set_raw_len(buf->head, static_cast<unsigned int>(offset + blob_pad_len(attr) - head));
	return attr;
}

// The cookie is the parent's offset plus one, so that no cookie is NULL;
// NULL (a failed open) closes nothing.
void *blob_nest_start(struct blob_buf *buf, int id)
{
	if (!buf->head)
		return NULL;
	size_t parent = buf_offset(buf, buf->head);
	struct blob_attr *attr = blob_new(buf, id, 0);
	if (!attr)
		return NULL;
	buf->head = attr;
	return reinterpret_cast<void *>(parent + 1);
}

void blob_nest_end(struct blob_buf *buf, void *cookie)
{
	size_t parent = reinterpret_cast<size_t>(cookie);

	// A parent lies before its nest, so a cookie at or past the current head is ignored. Nests
	// must be closed innermost first, because each close passes the length up one level only.
	if (!cookie || !buf->head || parent - 1 >= buf_offset(buf, buf->head))
		return;
	struct blob_attr *nest = buf->head;
	struct blob_attr *head = static_cast<struct blob_attr *>(buf_at(buf, parent - 1));
	size_t end = buf_offset(buf, nest) + blob_pad_len(nest);

	blob_set_raw_len(head, static_cast<unsigned int>(end - (parent - 1)));
	buf->head = head;
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len)
{
	// ptr may point into buf itself, which blob_new may move.
	bool inside =
		buf->buf && ptr >= buf->buf &&
		static_cast<const char *>(ptr) < static_cast<const char *>(buf->buf) + buf->buflen;
	size_t from = inside ? buf_offset(buf, ptr) : 0;
	// A len above INT_MAX turns negative here and blob_new refuses it.
	struct blob_attr *attr = blob_new(buf, id, static_cast<int>(len));

	if (!attr)
		return NULL;
	if (len)
		memcpy(blob_data(attr), inside ? buf_at(buf, from) : ptr, len);
	return attr;
}

struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len)
{
	if (len < attr_hdr_len || !buf->head)
		return NULL;

	bool inside =
		buf->buf && ptr >= buf->buf &&
		static_cast<const char *>(ptr) < static_cast<const char *>(buf->buf) + buf->buflen;
	size_t from = inside ? buf_offset(buf, ptr) : 0;
	// Id 0 is a placeholder: the copy below brings the source's whole header, and the length is
	// then set to len.
	struct blob_attr *attr = blob_new(buf, 0, static_cast<int>(len - attr_hdr_len));
	if (!attr)
		return NULL;
	memmove(attr, inside ? buf_at(buf, from) : ptr, len);
	blob_set_raw_len(attr, len);
	blob_fill_pad(attr);
	return attr;
}

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
	const char *data = static_cast<const char *>(ptr);

	switch (type) {
	case BLOB_ATTR_INT8:
		return len == 1;
	case BLOB_ATTR_INT16:
		return len == 2;
	case BLOB_ATTR_INT32:
		return len == 4;
	case BLOB_ATTR_INT64:
		return len == 8;
	case BLOB_ATTR_DOUBLE:
		return len >= 8;  // as on the platform: at least a double
	case BLOB_ATTR_STRING:
		// The final byte must be NUL, so an empty payload is no string.
		return len > 0 && data[len - 1] == 0;
	case BLOB_ATTR_UNSPEC:
	case BLOB_ATTR_NESTED:
	case BLOB_ATTR_BINARY:
		return true;
	default:
		return false;
	}
}

int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
			 const struct blob_attr_info *info, int max)
{
	struct blob_attr *pos;
	size_t rem;
	int found = 0;

	// Cleared before the checks, so a rejected message still leaves max NULL slots.
	memset(data, 0, sizeof(*data) * static_cast<size_t>(max));
	if (!attr || attr_len < attr_hdr_len || blob_raw_len(attr) < attr_hdr_len ||
	    blob_raw_len(attr) > attr_len)
		return 0;
	blob_for_each_attr(pos, attr, rem) {
		unsigned int id = blob_id(pos);

		if (id >= static_cast<unsigned int>(max))
			continue;
		if (!blob_attr_valid(pos, info ? &info[id] : NULL))
			continue;
		// A repeated id counts once, and its last valid occurrence wins.
		if (!data[id])
			found++;
		data[id] = pos;
	}
	return found;
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
	       int max)
{
	// The limit comes from attr's own header, so the caller must know that this many bytes are
	// readable.
	return blob_parse_untrusted(attr, attr ? blob_pad_len(attr) : 0, data, info, max);
}

// Children lie within the copied length, so the whole tree is duplicated; the caller frees it.
struct blob_attr *blob_memdup(struct blob_attr *attr)
{
	size_t len = blob_pad_len(attr);
	struct blob_attr *copy = static_cast<struct blob_attr *>(malloc(len ? len : attr_hdr_len));

	if (!copy)
		return NULL;
	memcpy(copy, attr, len);
	return copy;
}

}  // extern "C"

// blobmsg: named attributes on top of blob buffers; checks and parsing.
#include <libubox/blobmsg.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t attr_hdr_len = sizeof(struct blob_attr);

// A pointer that may lie inside buf, which moves when it grows: such a
// pointer is kept as an offset and found again after the growth.
struct buf_ref {
	buf_ref(const struct blob_buf *buf, const void *p)
	    : ptr(p), inside(p && buf->buf && p >= buf->buf &&
			     static_cast<const char *>(p) <
				     static_cast<const char *>(buf->buf) + buf->buflen),
	      offset(inside ? static_cast<size_t>(static_cast<const char *>(p) -
						  static_cast<const char *>(buf->buf))
			    : 0)
	{
	}
	const void *get(const struct blob_buf *buf) const
	{
		return inside ? static_cast<const char *>(buf->buf) + offset : ptr;
	}
	const void *ptr;
	bool inside;
	size_t offset;
};

// memcpy for the short names and values of reply fields, without a call:
// two overlapping words cover any length from one word to two.
inline void copy_short(char *to, const char *from, size_t len)
{
	uint64_t a, b;

	if (len >= 8 && len <= 16) {
		memcpy(&a, from, 8);
		memcpy(&b, from + len - 8, 8);
		memcpy(to, &a, 8);
		memcpy(to + len - 8, &b, 8);
	} else if (len > 16) {
		memcpy(to, from, len);
	} else if (len >= 4) {
		uint32_t c, d;
		memcpy(&c, from, 4);
		memcpy(&d, from + len - 4, 4);
		memcpy(to, &c, 4);
		memcpy(to + len - 4, &d, 4);
	} else {
		for (size_t i = 0; i < len; i++)
			to[i] = from[i];
	}
}

// blobmsg_new when the buffer has to grow first: name may point into it
// and is found again after the move.
__attribute__((noinline)) struct blob_attr *blobmsg_new_grow(struct blob_buf *buf, int type,
							     const char *name, size_t namelen,
							     size_t hdrlen, size_t payload,
							     void **value)
{
	buf_ref name_ref(buf, name);
	struct blob_attr *attr = blob_new(buf, type, static_cast<int>(hdrlen + payload));
	if (!attr)
		return NULL;
	name = static_cast<const char *>(name_ref.get(buf));

	attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
	struct blobmsg_hdr *hdr = static_cast<struct blobmsg_hdr *>(blob_data(attr));
	hdr->namelen = cpu_to_be16(static_cast<uint16_t>(namelen));
	if (namelen)
		memcpy(hdr->name, name, namelen);
	memset(hdr->name + namelen, 0, hdrlen - sizeof(*hdr) - namelen);
	*value = reinterpret_cast<char *>(hdr) + hdrlen;
	return attr;
}

// Appends an attribute of type with name and room for payload bytes of
// value; *value points at that room.
//
// Replies of many small fields are built through here, so the common case
// (the attribute fits in the buffer as it is) is done in one go: no
// growth, so name and value pointers into the buffer stay valid, and the
// padding is cleared a word at a time instead of through memset.
inline __attribute__((always_inline)) struct blob_attr *blobmsg_new(struct blob_buf *buf, int type,
								    const char *name,
								    size_t payload, void **value)
{
	size_t namelen = name ? strlen(name) : 0;

	if (namelen > 0xffff || payload > BLOB_ATTR_LEN_MASK || !buf->head)
		return NULL;

	size_t hdrlen = static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned int>(namelen)));
	char *base = static_cast<char *>(buf->buf);
	size_t head = static_cast<size_t>(reinterpret_cast<char *>(buf->head) - base);
	size_t offset = head + blob_pad_len(buf->head);
	size_t raw_len = attr_hdr_len + hdrlen + payload;
	size_t end = offset +
		     ((raw_len + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1));

	if (end > static_cast<size_t>(buf->buflen) || end > BLOB_ATTR_LEN_MASK)
		return blobmsg_new_grow(buf, type, name, namelen, hdrlen, payload, value);

	char *attr = base + offset;
	static constexpr uint32_t zero = 0;
	// the value's padding, then the name header's (its NUL included):
	// both before anything is written over their first bytes
	if (raw_len != end - offset)
		memcpy(base + end - sizeof(zero), &zero, sizeof(zero));
	memcpy(attr + attr_hdr_len + hdrlen - sizeof(zero), &zero, sizeof(zero));

	uint32_t word = BLOB_ATTR_EXTENDED |
			((static_cast<uint32_t>(type) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK) |
			static_cast<uint32_t>(raw_len);
	word = cpu_to_be32(word);
	memcpy(attr, &word, sizeof(word));
	uint16_t be_namelen = cpu_to_be16(static_cast<uint16_t>(namelen));
	memcpy(attr + attr_hdr_len, &be_namelen, sizeof(be_namelen));
	if (namelen)
		copy_short(attr + attr_hdr_len + sizeof(be_namelen), name, namelen);

	uint32_t head_word =
		be32_to_cpu(buf->head->id_len) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
	buf->head->id_len = cpu_to_be32(head_word | static_cast<uint32_t>(end - head));
	*value = attr + attr_hdr_len + hdrlen;
	return reinterpret_cast<struct blob_attr *>(attr);
}

// Whether the value of a type-checked attribute has the size its type needs.
bool value_fits_type(int type, const void *data, size_t len)
{
	switch (type) {
	case BLOBMSG_TYPE_STRING:
		return blob_check_type(data, static_cast<unsigned int>(len), BLOB_ATTR_STRING);
	case BLOBMSG_TYPE_INT8:
		return len == 1;
	case BLOBMSG_TYPE_INT16:
		return len == 2;
	case BLOBMSG_TYPE_INT32:
		return len == 4;
	case BLOBMSG_TYPE_INT64:
		return len == 8;
	case BLOBMSG_TYPE_DOUBLE:
		return len >= 8;  // as on the platform: at least a double
	default:
		return true;
	}
}

bool policy_type_matches(enum blobmsg_type want, int type)
{
	if (want == BLOBMSG_TYPE_UNSPEC)
		return true;
	if (want == BLOBMSG_CAST_INT64)
		return type == BLOBMSG_TYPE_INT64 || type == BLOBMSG_TYPE_INT32 ||
		       type == BLOBMSG_TYPE_INT16 || type == BLOBMSG_TYPE_INT8;
	return type == want;
}

bool name_matches(const struct blob_attr *attr, const char *name)
{
	const struct blobmsg_hdr *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
	size_t len = strlen(name);

	return blobmsg_namelen(hdr) == len && memcmp(hdr->name, name, len) == 0;
}

// Walks the children of a container; -1 when one is malformed or a
// child's type is not type (any type when type is UNSPEC), else the count.
int check_children(const struct blob_attr *attr, int type)
{
	bool named = blobmsg_type(attr) == BLOBMSG_TYPE_TABLE;
	struct blob_attr *pos;
	size_t rem;
	int count = 0;

	blobmsg_for_each_attr(pos, attr, rem) {
		if (!blobmsg_check_attr_len(pos, named, rem))
			return -1;
		if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != type)
			return -1;
		count++;
	}
	return rem ? -1 : count;
}

}  // namespace

extern "C" {

bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
	if (!attr || len < attr_hdr_len || blob_raw_len(attr) < attr_hdr_len ||
	    blob_raw_len(attr) > len)
		return false;
	// One without a name header still has its value checked by its id, as
	// on the platform.
	if (!blob_is_extended(attr))
		return !name && blob_id(attr) <= BLOBMSG_TYPE_LAST &&
		       value_fits_type(static_cast<int>(blob_id(attr)), blob_data(attr),
				       blob_len(attr));

	size_t plen = blob_len(attr);
	if (plen < sizeof(struct blobmsg_hdr))
		return false;
	const struct blobmsg_hdr *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
	size_t namelen = blobmsg_namelen(hdr);
	size_t hdrlen = static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned int>(namelen)));
	if (hdrlen > plen || hdr->name[namelen] != 0)
		return false;
	if (name && namelen == 0)
		return false;
	if (blobmsg_type(attr) > BLOBMSG_TYPE_LAST)
		return false;
	return value_fits_type(blobmsg_type(attr), blobmsg_data(attr), blobmsg_data_len(attr));
}

bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	return attr && blobmsg_check_attr_len(attr, name, blob_raw_len(attr));
}

int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t len)
{
	if (!blobmsg_check_attr_len(attr, false, len))
		return -1;
	if (blobmsg_type(attr) != BLOBMSG_TYPE_ARRAY && blobmsg_type(attr) != BLOBMSG_TYPE_TABLE)
		return -1;
	return check_children(attr, type);
}

int blobmsg_check_array(const struct blob_attr *attr, int type)
{
	return attr ? blobmsg_check_array_len(attr, type, blob_raw_len(attr)) : -1;
}

bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len)
{
	return blobmsg_check_array_len(attr, type, len) >= 0;
}

bool blobmsg_check_attr_list(const struct blob_attr *attr, int type)
{
	return blobmsg_check_array(attr, type) >= 0;
}

// An empty message is an invalid argument; the first malformed attribute
// ends the parse with -1, and the walk stops without a complaint at an
// attribute that claims more than len holds (the fields before it stay).
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
		  void *data, unsigned int len)
{
	struct blob_attr *pos;
	size_t rem = len;

	if (policy_len > 0)
		memset(tb, 0, sizeof(*tb) * static_cast<size_t>(policy_len));
	if (!data || !len)
		return -EINVAL;

	__blob_for_each_attr(pos, data, rem) {
		if (!blobmsg_check_attr_len(pos, false, rem))
			return -1;
		if (!blob_is_extended(pos))
			continue;
		for (int i = 0; i < policy_len; i++) {
			if (tb[i] || !policy[i].name)
				continue;
			if (!policy_type_matches(policy[i].type, blobmsg_type(pos)))
				continue;
			if (!name_matches(pos, policy[i].name))
				continue;
			tb[i] = pos;
		}
	}
	return 0;
}

// The slots fill in order with the elements whose type matches their
// slot's policy; an element of another type is passed over.
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
			void *data, unsigned int len)
{
	struct blob_attr *pos;
	size_t rem = len;
	int i = 0;

	if (policy_len <= 0)
		return 0;
	memset(tb, 0, sizeof(*tb) * static_cast<size_t>(policy_len));
	if (!data)
		return 0;

	__blob_for_each_attr(pos, data, rem) {
		if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blob_id(pos) != policy[i].type)
			continue;
		if (!blobmsg_check_attr_len(pos, false, rem))
			return -1;
		tb[i++] = pos;
		if (i == policy_len)
			break;
	}
	return 0;
}

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
		      unsigned int len)
{
	// Name and data may point into buf itself (copying an attribute).
	buf_ref data_ref(buf, data);
	void *value;

	if (!blobmsg_new(buf, type, name, len, &value))
		return -1;
	if (len)
		copy_short(static_cast<char *>(value), static_cast<const char *>(data_ref.get(buf)),
			   len);
	return 0;
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
	if (!buf->head)
		return NULL;

	size_t parent = static_cast<size_t>(reinterpret_cast<char *>(buf->head) -
					    static_cast<char *>(buf->buf));
	void *value;
	struct blob_attr *attr =
		blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, &value);
	if (!attr)
		return NULL;
	buf->head = attr;
	return reinterpret_cast<void *>(parent + 1);
}

// The string buffer attribute sits right behind the head but is not yet
// counted in the head's length.
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen)
{
	void *value;
	struct blob_attr *attr = blobmsg_new(buf, BLOBMSG_TYPE_STRING, name, maxlen + 1u, &value);

	if (!attr)
		return NULL;
	blob_set_raw_len(buf->head, static_cast<unsigned int>(reinterpret_cast<char *>(attr) -
							      reinterpret_cast<char *>(buf->head)));
	return value;
}

void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen)
{
	struct blob_attr *attr = blob_next(buf->head);
	size_t offset =
		static_cast<size_t>(reinterpret_cast<char *>(attr) - static_cast<char *>(buf->buf));
	size_t hdrlen = blobmsg_data(attr)
				? static_cast<size_t>(static_cast<char *>(blobmsg_data(attr)) -
						      reinterpret_cast<char *>(attr))
				: 0;
	size_t need = offset + hdrlen + maxlen + 1;

	if (need > BLOB_ATTR_LEN_MASK)
		return NULL;
	if (need > static_cast<size_t>(buf->buflen) &&
	    !blob_buf_grow(buf, static_cast<int>(need - static_cast<size_t>(buf->buflen))))
		return NULL;
	attr = blob_next(buf->head);
	blob_set_raw_len(attr, static_cast<unsigned int>(hdrlen + maxlen + 1));
	return blobmsg_data(attr);
}

void blobmsg_add_string_buffer(struct blob_buf *buf)
{
	struct blob_attr *attr = blob_next(buf->head);
	char *value = static_cast<char *>(blobmsg_data(attr));
	size_t room = blobmsg_data_len(attr);
	size_t len = strnlen(value, room ? room - 1 : 0);
	size_t hdrlen = static_cast<size_t>(value - reinterpret_cast<char *>(attr));

	value[len] = 0;
	blob_set_raw_len(attr, static_cast<unsigned int>(hdrlen + len + 1));
	blob_fill_pad(attr);
	blob_set_raw_len(buf->head, static_cast<unsigned int>(reinterpret_cast<char *>(attr) +
							      blob_pad_len(attr) -
							      reinterpret_cast<char *>(buf->head)));
}

int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg)
{
	va_list copy;

	va_copy(copy, arg);
	int len = vsnprintf(NULL, 0, format, copy);
	va_end(copy);
	if (len < 0)
		return -1;

	char *value = static_cast<char *>(
		blobmsg_alloc_string_buffer(buf, name, static_cast<unsigned int>(len)));
	if (!value)
		return -1;
	va_copy(copy, arg);
	vsnprintf(value, static_cast<size_t>(len) + 1, format, copy);
	va_end(copy);
	blobmsg_add_string_buffer(buf);
	return len;
}

int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	int ret = blobmsg_vprintf(buf, name, format, ap);
	va_end(ap);
	return ret;
}

uint64_t blobmsg_cast_u64(struct blob_attr *attr)
{
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_INT64:
		return blobmsg_get_u64(attr);
	case BLOBMSG_TYPE_INT32:
		return blobmsg_get_u32(attr);
	case BLOBMSG_TYPE_INT16:
		return blobmsg_get_u16(attr);
	case BLOBMSG_TYPE_INT8:
		return blobmsg_get_u8(attr);
	default:
		return 0;
	}
}

int64_t blobmsg_cast_s64(struct blob_attr *attr)
{
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_INT64:
		return static_cast<int64_t>(blobmsg_get_u64(attr));
	case BLOBMSG_TYPE_INT32:
		return static_cast<int32_t>(blobmsg_get_u32(attr));
	case BLOBMSG_TYPE_INT16:
		return static_cast<int16_t>(blobmsg_get_u16(attr));
	case BLOBMSG_TYPE_INT8:
		return static_cast<int8_t>(blobmsg_get_u8(attr));
	default:
		return 0;
	}
}

}  // extern "C"

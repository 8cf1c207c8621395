/*
 * blobmsg: named, typed blob attributes (the ubus message format).
 *
 * A blobmsg attribute has the extended bit set and its type as id; its
 * payload starts with a name header: a big-endian 16-bit name length,
 * the name, a NUL, padded to 4 bytes. The value follows; integers and
 * doubles are big-endian, strings include their NUL.
 */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "blob.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOBMSG_ALIGN 2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	__BLOBMSG_TYPE_LAST,
	BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
	/* policy type only: accepts any integer type */
	BLOBMSG_CAST_INT64 = __BLOBMSG_TYPE_LAST,
};

struct blobmsg_hdr {
	uint16_t namelen;
	uint8_t name[];
} __packed;

struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

/* Size of a name header for a name of namelen bytes. */
static inline int blobmsg_hdrlen(unsigned int namelen)
{
	return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

static inline void blobmsg_clear_name(struct blob_attr *attr)
{
	struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);

	hdr->name[0] = 0;
}

static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);

	return (const char *)hdr->name;
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
	return (int)blob_id(attr);
}

static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
	return be16_to_cpu(hdr->namelen);
}

/*
 * Offset of the value within the payload: the name header of an extended
 * attribute, none otherwise. A header that does not fit counts as the
 * whole payload, so a broken attribute has an empty value.
 */
static inline size_t __blobmsg_value_offset(const struct blob_attr *attr)
{
	size_t len = blob_len(attr);
	size_t hdrlen;

	if (!blob_is_extended(attr))
		return 0;
	if (len < sizeof(struct blobmsg_hdr))
		return len;
	hdrlen = (size_t)blobmsg_hdrlen(
		blobmsg_namelen((const struct blobmsg_hdr *)blob_data(attr)));
	return hdrlen > len ? len : hdrlen;
}

static inline void *blobmsg_data(const struct blob_attr *attr)
{
	if (!attr)
		return NULL;
	return (char *)blob_data(attr) + __blobmsg_value_offset(attr);
}

static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
	if (!attr)
		return 0;
	return blob_len(attr) - __blobmsg_value_offset(attr);
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr);
}

/*
 * True when attr is a well-formed blobmsg attribute: its name header and
 * terminated name fit (and the name is not empty if name is set), the
 * type is known and the value has the size its type needs (strings end
 * in NUL). Children of tables and arrays are checked by their walks.
 */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);
/* As blobmsg_check_attr; also that attr's padded length fits in len. */
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);
/*
 * The number of children of the table or array attr, or -1 when attr or
 * a child is malformed or (unless type is BLOBMSG_TYPE_UNSPEC) a child is
 * of another type.
 */
int blobmsg_check_array(const struct blob_attr *attr, int type);
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t len);
bool blobmsg_check_attr_list(const struct blob_attr *attr, int type);
bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len);

/*
 * Fills tb[i] with the first well-formed attribute in data[len] whose name
 * and type match policy[i] (BLOBMSG_TYPE_UNSPEC matches any type), NULL
 * where there is none. Returns 0, or -1 when data held a malformed
 * attribute (which is never stored).
 */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
		  void *data, unsigned int len);
/* The same by position: the i-th element of an array for policy[i]. */
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
			void *data, unsigned int len);

static inline int blobmsg_parse_attr(const struct blobmsg_policy *policy, int policy_len,
				     struct blob_attr **tb, struct blob_attr *data)
{
	return blobmsg_parse(policy, policy_len, tb, blobmsg_data(data),
			     (unsigned int)blobmsg_data_len(data));
}

/* Appends a field; 0 on success, -1 when out of memory. */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
		      unsigned int len);

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
	uint64_t v;

	memcpy(&v, &val, sizeof(v));
	v = cpu_to_be64(v);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &v, 8);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
	val = cpu_to_be16(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
	val = cpu_to_be32(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
	val = cpu_to_be64(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
				 (unsigned int)strlen(string) + 1);
}

/* Appends a copy of attr's value under attr's own name and type. */
static inline int blobmsg_add_blob(struct blob_buf *buf, struct blob_attr *attr)
{
	return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr), blobmsg_data(attr),
				 (unsigned int)blobmsg_data_len(attr));
}

/* Opens a table or array; NULL when out of memory, else the cookie for closing. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline int blobmsg_buf_init(struct blob_buf *buf)
{
	return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

/*
 * A string field of up to maxlen bytes (NUL excluded) to be written in
 * place; finish it with blobmsg_add_string_buffer, which trims it to the
 * string's length. Nothing may be added in between.
 */
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen);
void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen);
void blobmsg_add_string_buffer(struct blob_buf *buf);

int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg)
	__attribute__((format(printf, 3, 0)));
int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
	return *(const uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
	return blobmsg_get_u8(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
	uint16_t v;

	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
	uint32_t v;

	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
	uint64_t v;

	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
	uint64_t v = blobmsg_get_u64(attr);
	double d;

	memcpy(&d, &v, sizeof(d));
	return d;
}

static inline char *blobmsg_get_string(struct blob_attr *attr)
{
	if (!attr)
		return NULL;
	return (char *)blobmsg_data(attr);
}

/* Any integer attribute widened to 64 bits (unsigned / sign-extended). */
uint64_t blobmsg_cast_u64(struct blob_attr *attr);
int64_t blobmsg_cast_s64(struct blob_attr *attr);

/* Helpers of the walks below: a NULL container has no children. */
static inline size_t __blobmsg_walk_len(const struct blob_attr *attr)
{
	return attr ? blobmsg_data_len(attr) : 0;
}

static inline struct blob_attr *__blobmsg_walk_first(const struct blob_attr *attr)
{
	return attr ? (struct blob_attr *)blobmsg_data(attr) : NULL;
}

/*
 * Walks the children of a table or array (or of a root blob), stopping
 * at the first child that is smaller than a header or does not fit.
 */
#define blobmsg_for_each_attr(pos, attr, rem)                                  \
	for (rem = __blobmsg_walk_len(attr), pos = __blobmsg_walk_first(attr); \
	     blob_attr_fits(pos, (size_t)(rem)); rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif

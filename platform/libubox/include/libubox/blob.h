/*
 * blob: a tree of typed, length-prefixed attributes in one flat buffer.
 *
 * Each attribute starts with a 32-bit big-endian word: bit 31 is the
 * "extended" flag (set for blobmsg attributes, which carry a name), bits
 * 24..30 the id, bits 0..23 the length including this header. Attributes
 * are padded to 4 bytes; the padding is not part of the length.
 */
#ifndef LIBUBOX_BLOB_H
#define LIBUBOX_BLOB_H

#include <errno.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOB_COOKIE 0x01234567

enum {
	BLOB_ATTR_UNSPEC,
	BLOB_ATTR_NESTED,
	BLOB_ATTR_BINARY,
	BLOB_ATTR_STRING,
	BLOB_ATTR_INT8,
	BLOB_ATTR_INT16,
	BLOB_ATTR_INT32,
	BLOB_ATTR_INT64,
	BLOB_ATTR_DOUBLE,
	BLOB_ATTR_LAST
};

#define BLOB_ATTR_ID_MASK 0x7f000000
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffff
#define BLOB_ATTR_ALIGN 4
#define BLOB_ATTR_EXTENDED 0x80000000

struct blob_attr {
	uint32_t id_len;
	char data[];
} __packed;

struct blob_attr_info {
	unsigned int type;
	unsigned int minlen;
	unsigned int maxlen;
	bool (*validate)(const struct blob_attr_info *, struct blob_attr *);
};

struct blob_buf {
	/* the attribute new ones are appended to (the root, or an open nest) */
	struct blob_attr *head;
	bool (*grow)(struct blob_buf *buf, int minlen);
	int buflen;
	void *buf;
};

static inline void *blob_data(const struct blob_attr *attr)
{
	return (void *)(uintptr_t)attr->data;
}

static inline unsigned int blob_id(const struct blob_attr *attr)
{
	return (be32_to_cpu(attr->id_len) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
	return (attr->id_len & cpu_to_be32(BLOB_ATTR_EXTENDED)) != 0;
}

/* Length including the header, without padding. */
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
	return be32_to_cpu(attr->id_len) & BLOB_ATTR_LEN_MASK;
}

/* Length of the payload. */
static inline size_t blob_len(const struct blob_attr *attr)
{
	size_t len = blob_raw_len(attr);

	return len < sizeof(struct blob_attr) ? 0 : len - sizeof(struct blob_attr);
}

/* Length including the header and the padding. */
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
	size_t len = blob_raw_len(attr);

	return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
	return *(const uint8_t *)blob_data(attr);
}

static inline uint16_t blob_get_u16(const struct blob_attr *attr)
{
	uint16_t v;

	memcpy(&v, blob_data(attr), sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
	uint32_t v;

	memcpy(&v, blob_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
	uint64_t v;

	memcpy(&v, blob_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline int8_t blob_get_int8(const struct blob_attr *attr)
{
	return (int8_t)blob_get_u8(attr);
}

static inline int16_t blob_get_int16(const struct blob_attr *attr)
{
	return (int16_t)blob_get_u16(attr);
}

static inline int32_t blob_get_int32(const struct blob_attr *attr)
{
	return (int32_t)blob_get_u32(attr);
}

static inline int64_t blob_get_int64(const struct blob_attr *attr)
{
	return (int64_t)blob_get_u64(attr);
}

static inline double blob_get_double(const struct blob_attr *attr)
{
	uint64_t v = blob_get_u64(attr);
	double d;

	memcpy(&d, &v, sizeof(d));
	return d;
}

static inline const char *blob_get_string(const struct blob_attr *attr)
{
	return (const char *)attr->data;
}

static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
	return (struct blob_attr *)(void *)((char *)(uintptr_t)attr + blob_pad_len(attr));
}

/*
 * True when pos (with rem bytes left in its container) may be walked: a
 * header that fits and a padded length no smaller than the header that
 * fits. Walks stop at the first one that does not. As on the platform, a
 * raw length of 1 to 3 pads to a header's size and is walked: whoever
 * reads the attribute checks its own length.
 */
static inline bool blob_attr_fits(const struct blob_attr *pos, size_t rem)
{
	return rem >= sizeof(struct blob_attr) && blob_pad_len(pos) >= sizeof(struct blob_attr) &&
	       blob_pad_len(pos) <= rem;
}

/* Zeroes the padding behind the attribute's payload. */
void blob_fill_pad(struct blob_attr *attr);
void blob_set_raw_len(struct blob_attr *attr, unsigned int len);
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);

/*
 * Resets buf to an empty root attribute with the given id, keeping any
 * memory it has. A zeroed blob_buf is a valid starting point.
 */
int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
/* Makes room for at least minlen more bytes; false when out of memory. */
bool blob_buf_grow(struct blob_buf *buf, int minlen);

/* Appends an attribute with payload room of len bytes, or NULL. */
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
/* Opens a nested attribute; the cookie goes to blob_nest_end. */
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
bool blob_check_type(const void *ptr, unsigned int len, int type);
/* Fills data[max] with the last attribute of each id; returns how many. */
int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
	       int max);
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
			 const struct blob_attr_info *info, int max);
/* Appends a copy of attr (header included). */
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len);
/* A malloc'ed copy of attr, header and padding included. */
struct blob_attr *blob_memdup(struct blob_attr *attr);

static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str)
{
	return blob_put(buf, id, str, (unsigned int)strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val)
{
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val)
{
	val = cpu_to_be16(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val)
{
	val = cpu_to_be32(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val)
{
	val = cpu_to_be64(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_double(struct blob_buf *buf, int id, double val)
{
	uint64_t v;

	memcpy(&v, &val, sizeof(v));
	return blob_put_u64(buf, id, v);
}

#define blob_put_int8 blob_put_u8
#define blob_put_int16 blob_put_u16
#define blob_put_int32 blob_put_u32
#define blob_put_int64 blob_put_u64

/* Walks the children of attr, stopping at the first malformed one. */
#define __blob_for_each_attr(pos, attr, rem)                                       \
	for (pos = (struct blob_attr *)(attr); blob_attr_fits(pos, (size_t)(rem)); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

/* Helpers of the walks below: a NULL container has no children. */
static inline size_t __blob_walk_len(const struct blob_attr *attr)
{
	return attr ? blob_len(attr) : 0;
}

static inline struct blob_attr *__blob_walk_first(const struct blob_attr *attr)
{
	return attr ? (struct blob_attr *)blob_data(attr) : NULL;
}

#define blob_for_each_attr(pos, attr, rem)                               \
	for (rem = __blob_walk_len(attr), pos = __blob_walk_first(attr); \
	     blob_attr_fits(pos, (size_t)(rem)); rem -= blob_pad_len(pos), pos = blob_next(pos))

#define blob_for_each_attr_len(pos, attr, attr_len, rem)         \
	for (rem = (attr_len), pos = (struct blob_attr *)(attr); \
	     pos && blob_attr_fits(pos, (size_t)(rem));          \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif

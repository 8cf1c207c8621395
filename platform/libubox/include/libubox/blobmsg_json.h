/*
 * Conversion between blobmsg and JSON (on json-c).
 */
#ifndef LIBUBOX_BLOBMSG_JSON_H
#define LIBUBOX_BLOBMSG_JSON_H

#include <stdbool.h>

#include <json-c/json.h>

#include "blobmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds each member of the JSON object obj to buf; false on failure. */
bool blobmsg_add_object(struct blob_buf *b, json_object *obj);
/*
 * Adds obj as one field called name: objects as tables, arrays as
 * arrays, integers as int32 when they fit and int64 otherwise, fractions
 * as double, booleans as int8, null as an unspec field without value.
 */
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj);
/*
 * Adds the members of the JSON object in str (or in file). False when the
 * text (or file) is missing, unreadable, not valid JSON or not an object;
 * then nothing is added.
 */
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);
bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file);

/* Returns the text to print for attr instead of its value, or NULL. */
typedef const char *(*blobmsg_json_format_t)(void *priv, struct blob_attr *attr);

/*
 * Formats attr as JSON, malloc'ed (the caller frees it), NULL on failure.
 * With list, attr is a container (a root blob, table or array) and its
 * children are printed as an object (array for an array); without, attr
 * itself is printed as "name":value. indent < 0 gives the compact form,
 * otherwise a tab-indented form starting at that depth.
 */
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
				  void *priv, int indent);

static inline char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
	return blobmsg_format_json_with_cb(attr, list, NULL, NULL, -1);
}

static inline char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent)
{
	return blobmsg_format_json_with_cb(attr, list, NULL, NULL, indent);
}

/* Formats only the value of attr, without its name. */
char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
					void *priv, int indent);

static inline char *blobmsg_format_json_value(struct blob_attr *attr)
{
	return blobmsg_format_json_value_with_cb(attr, NULL, NULL, -1);
}

static inline char *blobmsg_format_json_value_indent(struct blob_attr *attr, int indent)
{
	return blobmsg_format_json_value_with_cb(attr, NULL, NULL, indent);
}

#ifdef __cplusplus
}
#endif

#endif

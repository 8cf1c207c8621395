/*
 * libubus: a client's connection to the bus daemon.
 *
 * A process connects with ubus_connect, registers objects whose methods
 * other clients call, and calls other clients' objects synchronously or
 * from the event loop. Everything runs on the thread of the uloop that the
 * connection was added to; nothing here is thread-safe.
 */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UBUS_DEFAULT_SOCKET "/var/run/ubus/ubus.sock"

enum ubus_msg_status {
	UBUS_STATUS_OK = 0,
	UBUS_STATUS_INVALID_COMMAND = 1,
	UBUS_STATUS_INVALID_ARGUMENT = 2,
	UBUS_STATUS_METHOD_NOT_FOUND = 3,
	UBUS_STATUS_NOT_FOUND = 4,
	UBUS_STATUS_NO_DATA = 5,
	UBUS_STATUS_PERMISSION_DENIED = 6,
	UBUS_STATUS_TIMEOUT = 7,
	UBUS_STATUS_NOT_SUPPORTED = 8,
	UBUS_STATUS_UNKNOWN_ERROR = 9,
	UBUS_STATUS_CONNECTION_FAILED = 10,
	UBUS_STATUS_NO_MEMORY = 11,
	UBUS_STATUS_PARSE_ERROR = 12,
	UBUS_STATUS_SYSTEM_ERROR = 13,
	__UBUS_STATUS_LAST
};

/*
 * Frame types on the socket between a client and the daemon. A data
 * callback sees UBUS_MSG_DATA for each data reply of a call.
 */
enum ubus_msg_type {
	UBUS_MSG_HELLO = 0,  /* daemon -> client: your client id */
	UBUS_MSG_STATUS = 1, /* end of a request, with its status */
	UBUS_MSG_DATA = 2,   /* one data reply of a call */
	UBUS_MSG_PING = 3,
	UBUS_MSG_LOOKUP = 4, /* list objects by path or pattern */
	UBUS_MSG_INVOKE = 5, /* call a method */
	UBUS_MSG_ADD_OBJECT = 6,
	UBUS_MSG_REMOVE_OBJECT = 7,
	UBUS_MSG_LOOKUP_ENTRY = 8,  /* daemon -> client: one listed object */
	UBUS_MSG_CANCEL = 9,        /* caller gave up on a call */
	UBUS_MSG_EVENT_LISTEN = 10, /* an object of ours hears events of a pattern */
	UBUS_MSG_EVENT_SEND = 11,   /* an event (method: its type) for the listeners */
	UBUS_MSG_MONITOR = 12,      /* daemon -> monitor: a copy of one message */
	__UBUS_MSG_LAST
};

/* The daemon's own objects, called by id. */
#define UBUS_SYSTEM_OBJECT_EVENT 1
#define UBUS_SYSTEM_OBJECT_ACL 2
#define UBUS_SYSTEM_OBJECT_MONITOR 3
#define UBUS_SYSTEM_OBJECT_MAX 1024

/*
 * A monitor's copy of a message (the data of monitor_cb): blob attributes
 * of these ids. The message is told as the platform's wire carries it:
 * its type (HELLO 0 to REMOVE_OBJECT 7, then SUBSCRIBE 8, UNSUBSCRIBE 9,
 * NOTIFY 10), and its attributes numbered as there (UBUS_ATTR_STATUS to
 * UBUS_ATTR_DATA as above, then TARGET 8, ACTIVE 9, NO_REPLY 10,
 * SUBSCRIBERS 11, USER 12, GROUP 13).
 */
enum ubus_monitor_attr {
	UBUS_MONITOR_CLIENT, /* int32: the client the message came from or went to */
	UBUS_MONITOR_PEER,   /* int32: the message's peer */
	UBUS_MONITOR_SEND,   /* int8: 1 sent by the daemon, 0 received */
	UBUS_MONITOR_SEQ,    /* int32: the message's sequence number */
	UBUS_MONITOR_TYPE,   /* int32: its type */
	UBUS_MONITOR_DATA,   /* nested: its attributes */
	UBUS_MONITOR_MAX
};

/* Attribute ids inside a frame. */
enum ubus_msg_attr {
	UBUS_ATTR_UNSPEC = 0,
	UBUS_ATTR_STATUS = 1,    /* u32 */
	UBUS_ATTR_OBJPATH = 2,   /* nul-terminated string */
	UBUS_ATTR_OBJID = 3,     /* u32 */
	UBUS_ATTR_METHOD = 4,    /* nul-terminated string */
	UBUS_ATTR_OBJTYPE = 5,   /* u32 type id */
	UBUS_ATTR_SIGNATURE = 6, /* blobmsg table: method -> {arg: type} */
	UBUS_ATTR_DATA = 7,      /* one blob attribute, passed on unread */
	UBUS_ATTR_TYPENAME = 8,  /* nul-terminated string */
	__UBUS_ATTR_LAST
};

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_conn_state;
struct ubus_event_handler;

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
				      void *priv);
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
			      struct ubus_request_data *req, const char *method,
			      struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
				     const char *type, struct blob_attr *msg);

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(x) (sizeof(x) / sizeof((x)[0]))
#endif

#define UBUS_OBJECT_TYPE(_name, _methods)                    \
	{                                                    \
		.name = _name, .id = 0, .methods = _methods, \
		.n_methods = (int)ARRAY_SIZE(_methods)       \
	}

#define __UBUS_METHOD_BASE(_name, _handler, _mask, _tags) \
	.name = _name, .handler = _handler, .mask = _mask, .tags = _tags

#define UBUS_METHOD_TAG_MASK(_name, _handler, _policy, _mask, _tags)            \
	{                                                                       \
		__UBUS_METHOD_BASE(_name, _handler, _mask, _tags),              \
			.policy = _policy, .n_policy = (int)ARRAY_SIZE(_policy) \
	}

#define UBUS_METHOD(_name, _handler, _policy) UBUS_METHOD_TAG_MASK(_name, _handler, _policy, 0, 0)

#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask) \
	UBUS_METHOD_TAG_MASK(_name, _handler, _policy, _mask, 0)

#define UBUS_METHOD_NOARG(_name, _handler)                                               \
	{                                                                                \
		__UBUS_METHOD_BASE(_name, _handler, 0, 0), .policy = NULL, .n_policy = 0 \
	}

#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags)                                        \
	{                                                                                    \
		__UBUS_METHOD_BASE(_name, _handler, 0, _tags), .policy = NULL, .n_policy = 0 \
	}

struct ubus_method {
	const char *name;
	ubus_handler_t handler;

	unsigned long mask;
	unsigned long tags;
	const struct blobmsg_policy *policy;
	int n_policy;
};

struct ubus_object_type {
	const char *name;
	uint32_t id;

	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_object {
	struct list_head list; /* in the context's objects, while added */

	const char *name;
	uint32_t id; /* given by the daemon */

	const char *path;
	struct ubus_object_type *type;

	ubus_state_handler_t subscribe_cb;
	bool has_subscribers;

	const struct ubus_method *methods;
	int n_methods;
};

/*
 * A listener for events: an object without a name that the bus calls with
 * each event (method: its type) matching one of its patterns.
 */
struct ubus_event_handler {
	struct ubus_object obj;

	ubus_event_handler_t cb;
};

/* What a listing reports of one object. */
struct ubus_object_data {
	uint32_t id;
	uint32_t type_id;
	const char *path;
	struct blob_attr *signature;
};

/*
 * One incoming call, as the handler sees it. Plain data: deferring copies
 * it by value, and the copy answers the call later.
 */
struct ubus_request_data {
	uint32_t object;
	uint32_t peer; /* the caller's client id */
	uint32_t seq;  /* the caller's request number */

	/* internal use */
	bool deferred;
	int fd;     /* descriptor to pass back with the status, or -1 */
	int req_fd; /* descriptor the caller passed, or -1 */
};

/* One outgoing request (a call or a question to the daemon). */
struct ubus_request {
	struct list_head list; /* in the context's requests while outstanding */

	int status_code;
	bool status_msg; /* the status has arrived */
	bool blocked;    /* a synchronous wait is on it */
	bool cancelled;
	bool notify;

	uint32_t peer;
	uint32_t seq;

	ubus_data_handler_t raw_data_cb; /* internal: every frame of the request */
	ubus_data_handler_t data_cb;
	ubus_fd_handler_t fd_cb;
	ubus_complete_handler_t complete_cb;

	int fd;

	struct ubus_context *ctx;
	void *priv;
};

struct ubus_context {
	struct list_head requests; /* outstanding ubus_request records */
	struct list_head objects;  /* added ubus_object records */
	struct list_head pending;  /* frames read but not yet handled */

	struct uloop_fd sock;
	struct uloop_timeout pending_timer;

	uint32_t local_id;
	uint32_t request_seq;
	int stack_depth; /* nesting of frame handling */
	bool cancel_poll;

	void (*connection_lost)(struct ubus_context *ctx);
	/* A monitor's copy of a message (ubus_monitor_start); seq counts them. */
	void (*monitor_cb)(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data);

	/* internal: read state, synchronous waits, socket path */
	struct ubus_conn_state *state;
};

/* Connects to the bus socket at path (NULL: UBUS_DEFAULT_SOCKET); NULL on failure. */
struct ubus_context *ubus_connect(const char *path);
/* Connects again after the daemon went away; re-adds the context's objects. */
int ubus_reconnect(struct ubus_context *ctx, const char *path);
void ubus_free(struct ubus_context *ctx);
/* Lets the uloop deliver the connection's calls and replies. */
void ubus_add_uloop(struct ubus_context *ctx);
/* Handles whatever has arrived, outside the uloop. */
void ubus_handle_event(struct ubus_context *ctx);

const char *ubus_strerror(int error);

/* An object without a name is anonymous: callable by id, never listed. */
int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

/*
 * ev hears the events whose type is pattern, or starts with it when it
 * ends in '*' ("*": all); it may be registered again for more patterns.
 * A client never hears its own events, and each event once.
 */
int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
				const char *pattern);
static inline int ubus_unregister_event_handler(struct ubus_context *ctx,
						struct ubus_event_handler *ev)
{
	return ubus_remove_object(ctx, &ev->obj);
}
/* Sends the event type with data (a blobmsg table's fields) to its listeners. */
int ubus_send_event(struct ubus_context *ctx, const char *type, struct blob_attr *data);

/* Calls cb for each object whose path matches (NULL: all; a trailing '*' matches a prefix). */
int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

/* A synchronous call: data_cb sees each data reply; returns the status. timeout in ms, 0: none. */
int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
		ubus_data_handler_t cb, void *priv, int timeout);
/*
 * Monitoring (root only): ctx->monitor_cb hears a copy of every message
 * the daemon receives and sends, until ubus_monitor_stop.
 */
int __ubus_monitor(struct ubus_context *ctx, const char *type);
static inline int ubus_monitor_start(struct ubus_context *ctx)
{
	return __ubus_monitor(ctx, "add");
}
static inline int ubus_monitor_stop(struct ubus_context *ctx)
{
	return __ubus_monitor(ctx, "remove");
}
/* Sends a call and fills req; set its callbacks, then complete it (sync or async). */
int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
		      struct blob_attr *msg, struct ubus_request *req);
/* As ubus_invoke_async, passing fd (>= 0) to the callee; the caller keeps its own copy. */
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
			 struct blob_attr *msg, struct ubus_request *req, int fd);
/* Waits for req's end (timeout in ms, 0: none); returns its status. */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);
/*
 * req ends later from the uloop: data_cb per reply, then complete_cb once,
 * with the callee's status, or UBUS_STATUS_CONNECTION_FAILED when the
 * callee or this connection goes away first.
 */
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);
/* Forgets req: none of its callbacks runs again, late replies are dropped. */
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);
void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
			struct ubus_request_data *new_req);
void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
				    int ret);

/* fd goes to the caller with the call's status (its fd_cb); it is closed here once sent. */
static inline void ubus_request_set_fd(struct ubus_context *ctx, struct ubus_request_data *req,
				       int fd)
{
	(void)ctx;
	req->fd = fd;
}

/* The descriptor the caller passed, now the handler's to close; -1 if none. */
static inline int ubus_request_get_caller_fd(struct ubus_request_data *req)
{
	int fd = req->req_fd;
	req->req_fd = -1;
	return fd;
}

#ifdef __cplusplus
}
#endif

#endif

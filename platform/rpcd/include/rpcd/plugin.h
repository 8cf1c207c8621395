/*
 * The host daemon's plugin interface. A plugin exports one record named
 * rpc_plugin; the daemon keeps it in its list of loaded plugins and calls
 * its init once with the daemon's operations and its bus connection.
 *
 * Shaped as the platform's header is: it defines _GNU_SOURCE itself, with
 * no value and unguarded, and takes in the system and platform headers
 * that plugins commonly need. A C++ file that includes it must first
 * undefine the _GNU_SOURCE that g++ predefines, or the redefinition warns.
 */
#ifndef RPCD_PLUGIN_H
#define RPCD_PLUGIN_H

#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>
#include <libubox/blobmsg_json.h>
#include <libubus.h>

#include <rpcd/exec.h>
#include <rpcd/session.h>

/* What the daemon offers its plugins. */
struct rpc_daemon_ops {
	/* Whether session sid may call function of object within scope. */
	bool (*session_access)(const char *sid, const char *scope, const char *object,
			       const char *function);
	/* Callbacks run when a session is created or destroyed. */
	void (*session_create_cb)(struct rpc_session_cb *cb);
	void (*session_destroy_cb)(struct rpc_session_cb *cb);
	/*
	 * Runs args[0] with args, feeding its input through in and its
	 * output and error through out and err, then end; the request req
	 * of ctx is deferred meanwhile. A ubus status.
	 */
	int (*exec)(const char **args, rpc_exec_write_cb_t in, rpc_exec_read_cb_t out,
		    rpc_exec_read_cb_t err, rpc_exec_done_cb_t end, void *priv,
		    struct ubus_context *ctx, struct ubus_request_data *req);
	/* The daemon's limit for exec, in ms. */
	int *exec_timeout;
};

struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

#endif

/*
 * The host daemon's plugin interface. A plugin exports one record named
 * rpc_plugin; the daemon keeps it in its list of loaded plugins and calls
 * its init once with the daemon's operations and its bus connection.
 */
#ifndef RPCD_PLUGIN_H
#define RPCD_PLUGIN_H

#include <libubox/list.h>
#include <libubus.h>

/* Services the daemon offers to plugins; opaque to them here. */
struct rpc_daemon_ops;

struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

#endif

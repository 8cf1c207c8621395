/*
 * The host daemon's sessions, as far as plugins see them: callbacks run
 * when a session is created or destroyed.
 */
#ifndef RPCD_SESSION_H
#define RPCD_SESSION_H

#include <libubox/avl.h>
#include <libubox/blobmsg_json.h>

struct rpc_session;

struct rpc_session_cb {
	struct list_head list;
	void (*cb)(struct rpc_session *ses, void *priv);
	void *priv;
};

#endif

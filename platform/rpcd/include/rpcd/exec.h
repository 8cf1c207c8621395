/*
 * The host daemon's running of commands on behalf of plugins: the
 * callbacks a plugin hands to rpc_daemon_ops.exec.
 */
#ifndef RPCD_EXEC_H
#define RPCD_EXEC_H

#include <libubox/blobmsg.h>
#include <libubox/ustream.h>
#include <libubus.h>

/* Writes the command's input to s; returns the bytes written. */
typedef int (*rpc_exec_write_cb_t)(struct ustream *s, void *priv);
/* Takes len bytes of the command's output (or error) into blob; returns the bytes used. */
typedef int (*rpc_exec_read_cb_t)(struct blob_buf *blob, char *buf, int len, void *priv);
/* The command ended with wait status stat; returns the ubus status of the request. */
typedef int (*rpc_exec_done_cb_t)(struct blob_buf *blob, int stat, void *priv);

#endif

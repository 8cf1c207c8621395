// rpcd internals: the bus connection kept alive across bus restarts, and
// the plugins loaded from a folder.
#pragma once

#include <string>

extern "C" {
#include <libubus.h>
#undef _GNU_SOURCE  // plugin.h defines it without a value
#include <rpcd/plugin.h>
#undef _GNU_SOURCE
#define _GNU_SOURCE 1
}

// Connects to socket (empty: the default), retrying until the bus is up
// or the loop is ended; NULL if it was ended first.
ubus_context *rpcd_bus_connect(const std::string &socket);
// Watches ctx: when the bus goes away, reconnect and register its objects
// again, retrying from the loop until the bus is back.
void rpcd_bus_keep(ubus_context *ctx, const std::string &socket);

// Loads every *.so of dir in name order and calls each plugin's init;
// failures go to stderr and are skipped. Returns how many were taken in.
int rpcd_plugins_load(const std::string &dir, const rpc_daemon_ops *ops, ubus_context *ctx);

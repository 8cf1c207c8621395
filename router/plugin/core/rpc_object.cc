// The bus object "kiv-rpc" and its method table.
#include "core/rpc.h"

const struct blobmsg_policy rpc_dhcp_leases_policy[1] = {
    {"family", BLOBMSG_TYPE_INT32},
};

namespace {

const struct ubus_method rpc_methods[] = {
    UBUS_METHOD_NOARG("getNetworkDevices", rpc_get_network_devices),
    UBUS_METHOD_NOARG("getWirelessDevices", rpc_get_wireless_devices),
    UBUS_METHOD_NOARG("getHostHints", rpc_get_host_hints),
    UBUS_METHOD_NOARG("getDUIDHints", rpc_get_duid_hints),
    UBUS_METHOD_NOARG("getBoardJSON", rpc_get_board_json),
    UBUS_METHOD_NOARG("getDSLStatus", rpc_get_dsl_status),
    UBUS_METHOD("getDHCPLeases", rpc_get_dhcp_leases, rpc_dhcp_leases_policy),
};

// Callers look the object up as "kiv-rpc"; this name belongs to its type alone.
constinit struct ubus_object_type rpc_object_type = UBUS_OBJECT_TYPE("rpcd-kiv", rpc_methods);

// Not designated: the fields left out would trip -Wmissing-field-initializers.
constinit struct ubus_object rpc_object = [] {
  // Zeroed first, so fields not set below start empty; ubus_add_object writes the assigned ids
  // into the object, so it cannot be const.
  struct ubus_object o = {};
  o.name = "kiv-rpc";
  o.type = &rpc_object_type;
  o.methods = rpc_methods;
  // Counted from the table, so a new row needs no change here.
  o.n_methods = static_cast<int>(ARRAY_SIZE(rpc_methods));
  return o;
}();

}  // namespace

int rpc_plugin_init(const struct rpc_daemon_ops *, struct ubus_context *ctx) {
  // libubus keeps this pointer after the call, so the object needs static storage; a nonzero
  // result means registration failed.
  return ubus_add_object(ctx, &rpc_object);
}

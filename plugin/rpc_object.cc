// The bus object "kiv-rpc" and its method table.
#include "plugin/rpc.h"

#include <array>

// The method table gives this array's length as a literal 1, so a second argument needs both the
// bound here and that count raised.
const struct blobmsg_policy rpc_dhcp_leases_policy[1] = {
    {"family", BLOBMSG_TYPE_INT32},
};

namespace {

// Sets the members by name, so the table doesn't depend on their order in the libubus header.
// Without a policy the method declares no arguments.
constexpr struct ubus_method method(const char *name, ubus_handler_t handler,
                                    const struct blobmsg_policy *policy = nullptr, int n_policy = 0) {
  struct ubus_method m = {};
  m.name = name;
  m.handler = handler;
  m.mask = 0;
  m.tags = 0;
  m.policy = policy;
  m.n_policy = n_policy;
  return m;
}

const std::array<struct ubus_method, 7> rpc_methods = {{
    method("getNetworkDevices", rpc_get_network_devices),
    method("getWirelessDevices", rpc_get_wireless_devices),
    method("getHostHints", rpc_get_host_hints),
    method("getDUIDHints", rpc_get_duid_hints),
    method("getBoardJSON", rpc_get_board_json),
    method("getDSLStatus", rpc_get_dsl_status),
    method("getDHCPLeases", rpc_get_dhcp_leases, rpc_dhcp_leases_policy, 1),
}};

}  // namespace

constinit struct ubus_object_type rpc_object_type = {
    "rpcd-kiv", 0, rpc_methods.data(), static_cast<int>(rpc_methods.size()),
};

// constinit demands that the lambda run at compile time. The object itself stays writable, because
// ubus_add_object stores the id it was given in it.
constinit struct ubus_object rpc_object = [] {
  struct ubus_object o = {};
  o.name = "kiv-rpc";
  o.type = &rpc_object_type;
  o.methods = rpc_methods.data();
  o.n_methods = static_cast<int>(rpc_methods.size());
  return o;
}();

int rpc_plugin_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx) {
  (void)ops;
  return ubus_add_object(ctx, &rpc_object);
}

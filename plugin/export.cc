// The record through which the host takes the plugin in; the shared
// object's only export.
#include "plugin/rpc.h"

extern "C" __attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {
    {nullptr, nullptr},
    rpc_plugin_init,
};

// The record through which the host takes the plugin in; the shared
// object's only export.
#include "core/rpc.h"

// C linkage: the host looks the record up by this plain name.
extern "C" {
__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin = {
    {nullptr, nullptr},
    rpc_plugin_init,
};
}

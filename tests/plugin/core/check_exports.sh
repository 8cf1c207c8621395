#!/usr/bin/env bash
# check_exports.sh <plugin.so>
# The plugin shows the host exactly one symbol of its own, rpc_plugin, and
# needs no C++ runtime: the router image carries neither libstdc++ nor
# libgcc_s.
set -euo pipefail
so=$1
fail=0

# Symbols the linker defines in every shared object are not the plugin's.
exports=$(nm -D --defined-only "$so" | awk '{print $NF}' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ "$exports" != "rpc_plugin" ]; then
  echo "exports other than rpc_plugin:"; echo "$exports" | sed 's/^/  /'
  fail=1
fi

# The build's own check of every library loaded into the host.
"$(dirname "$0")/../../../cmake/check-no-cxx-runtime" "$so" 2>&1 || fail=1
needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

[ $fail -eq 0 ] && echo "$so: exports rpc_plugin only, needs: $(echo $needed)"
exit $fail

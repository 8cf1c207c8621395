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

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if echo "$needed" | grep -E '^(libstdc\+\+|libgcc_s)' >/dev/null; then
  echo "needs a C++ runtime library:"; echo "$needed" | sed 's/^/  /'
  fail=1
fi

# Unresolved references into the C++ runtime would bind to whatever the
# host happens to have loaded.
# (glibc's own __cxa_finalize and __cxa_atexit carry its version tag.)
cxx=$(nm -D --undefined-only "$so" | awk '{print $NF}' | grep -v '@GLIBC_' \
  | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
if [ -n "$cxx" ]; then
  echo "references into the C++ runtime:"; echo "$cxx" | sed 's/^/  /'
  fail=1
fi

[ $fail -eq 0 ] && echo "$so: exports rpc_plugin only, needs: $(echo $needed)"
exit $fail

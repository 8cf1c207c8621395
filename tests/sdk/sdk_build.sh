#!/usr/bin/env bash
# sdk_build.sh <source dir> <bundled build dir> <work dir> [cmake args...]
# Installs the bundled build as an SDK, then builds the plugin and its unit
# tests alone against it (KIV_PLATFORM=system) and runs those tests.
set -euo pipefail
src=$1 build=$2 work=$3
shift 3  # the rest goes to cmake (a cross build passes its toolchain)
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/sdk" >/dev/null
cmake -S "$src" -B "$work/build" -DKIV_PLATFORM=system -DCMAKE_PREFIX_PATH="$work/sdk" \
      -DKIV_BENCH=OFF "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log"; exit 1; }
# The plugin's own unit tests, against the SDK's libraries.
(cd "$work/build" && ctest --output-on-failure) >"$work/ctest.log" 2>&1 \
  || { tail -40 "$work/ctest.log"; exit 1; }
grep -E 'tests passed' "$work/ctest.log"
so="$work/build/lib/rpcd/kiv-rpc.so"
for lib in libubox.so libubus.so libuci.so; do
  test -f "$work/sdk/lib/$lib" || { echo "SDK lacks lib/$lib"; exit 1; }
done
for f in lib/rpcd/kiv-rpc.so bin/ubus sbin/ubusd sbin/rpcd include/libubox/blobmsg.h include/libubus.h include/uci.h include/rpcd/plugin.h include/iwinfo.h include/iwinfo/utils.h; do
  test -e "$work/sdk/$f" || { echo "install lacks $f"; exit 1; }
done
echo "plugin built against the installed SDK: $so"

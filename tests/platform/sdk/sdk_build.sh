#!/usr/bin/env bash
# sdk_build.sh <source dir> <bundled build dir> <work dir> [cmake args...]
# Installs the bundled build as an SDK and checks that the installed tree
# runs from its prefix alone; then builds the plugin and its unit tests
# against it (KIV_PLATFORM=system) and runs those tests; then follows the
# README's SDK recipe as written on a machine without GoogleTest.
set -euo pipefail
src=$1 build=$2 work=$3
shift 3  # the rest goes to cmake (a cross build passes its toolchain)
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/sdk" >/dev/null

for f in lib/rpcd/kiv-rpc.so bin/ubus sbin/ubusd sbin/rpcd include/libubox/blobmsg.h include/libubus.h include/uci.h include/rpcd/plugin.h include/iwinfo.h include/iwinfo/utils.h \
         share/rpcd/acl.d/kiv-rpc.json share/rpcd/acl.d/unauthenticated.json; do
  test -e "$work/sdk/$f" || { echo "install lacks $f"; exit 1; }
done
# The gateway is left out of builds that lack libmicrohttpd.
if [ -e "$build/bin/ubus-http" ] && [ ! -e "$work/sdk/sbin/ubus-http" ]; then
  echo "install lacks sbin/ubus-http"
  exit 1
fi
for lib in libubox.so libubus.so libuci.so; do
  test -f "$work/sdk/lib/$lib" || { echo "SDK lacks lib/$lib"; exit 1; }
done

runpath() { readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p'; }

# Installed: every run path is relative to the file's own place, and every
# needed library is found without LD_LIBRARY_PATH.
want_runpath() {
  local got
  got=$(runpath "$work/sdk/$1")
  [ "$got" = "$2" ] || { echo "$1: run path '$got', want '$2'"; exit 1; }
}
want_runpath lib/rpcd/kiv-rpc.so '$ORIGIN/..'
want_runpath lib/libubus.so '$ORIGIN'
want_runpath lib/libblobmsg_json.so '$ORIGIN'
want_runpath bin/ubus '$ORIGIN/../lib'
want_runpath sbin/rpcd '$ORIGIN/../lib'
while read -r f; do
  if env -u LD_LIBRARY_PATH ldd "$f" | grep -q 'not found'; then
    echo "${f#"$work/sdk/"}: needs what it cannot find:"
    env -u LD_LIBRARY_PATH ldd "$f" | grep 'not found'
    exit 1
  fi
done < <(find "$work/sdk" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)

# ... and runs from there: rpcd takes the plugin from the prefix's lib/rpcd.
sock=$work/ubus.sock
env -u LD_LIBRARY_PATH "$work/sdk/sbin/ubusd" -s "$sock" 2>"$work/ubusd.log" &
ubusd_pid=$!
env -u LD_LIBRARY_PATH "$work/sdk/sbin/rpcd" -s "$sock" 2>"$work/rpcd.log" &
rpcd_pid=$!
trap 'kill $rpcd_pid $ubusd_pid 2>/dev/null || true' EXIT
listed=
for _ in $(seq 100); do
  if env -u LD_LIBRARY_PATH "$work/sdk/bin/ubus" -s "$sock" list 2>/dev/null | grep -qx kiv-rpc; then
    listed=1
    break
  fi
  sleep 0.1
done
[ -n "$listed" ] || { echo "installed rpcd did not register kiv-rpc"; cat "$work/rpcd.log" "$work/ubusd.log"; exit 1; }
rc=0
out=$(env -u LD_LIBRARY_PATH "$work/sdk/bin/ubus" -s "$sock" call kiv-rpc getDHCPLeases '{"family":5}' 2>&1) || rc=$?
[ "$rc" = 254 ] || { echo "installed call: rc $rc: $out"; exit 1; }
kill $rpcd_pid $ubusd_pid
wait $rpcd_pid $ubusd_pid 2>/dev/null || true
trap - EXIT
echo "installed tree runs from its prefix"

# The plugin and its unit tests, against the SDK's libraries.
cmake -S "$src" -B "$work/build" -DKIV_PLATFORM=system -DCMAKE_PREFIX_PATH="$work/sdk" \
      -DKIV_BENCH=OFF "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log"; exit 1; }
(cd "$work/build" && ctest --output-on-failure) >"$work/ctest.log" 2>&1 \
  || { tail -40 "$work/ctest.log"; exit 1; }
grep -E 'tests passed' "$work/ctest.log"

# The README's recipe, as written, where GoogleTest cannot be found.
rootfs=$work/rootfs
cmake -S "$src" -B "$work/build-sdk" -DKIV_PLATFORM=system -DCMAKE_PREFIX_PATH="$work/sdk" \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" >"$work/recipe.log" 2>&1 || { cat "$work/recipe.log"; exit 1; }
cmake --build "$work/build-sdk" --target kiv-rpc >>"$work/recipe.log" 2>&1 || { tail -40 "$work/recipe.log"; exit 1; }
cmake --install "$work/build-sdk" --prefix "$rootfs/usr" >>"$work/recipe.log" 2>&1 \
  || { tail -40 "$work/recipe.log"; exit 1; }
for line in 'kiv-rpc: platform libraries: system: ' 'kiv-rpc: netlink: ' 'kiv-rpc: paths: ' \
            'kiv-rpc: tests: skipped'; do
  n=$(grep -c -- "$line" "$work/recipe.log" || true)
  [ "$n" = 1 ] || { echo "configure said '$line' $n times"; cat "$work/recipe.log"; exit 1; }
done
grep -q '^KIV_WERROR:BOOL=OFF' "$work/build-sdk/CMakeCache.txt" || { echo "system build turns warnings into errors"; exit 1; }
if grep -q -- '-Werror\|warning:' "$work/recipe.log"; then
  echo "the plugin does not build cleanly against the SDK:"; grep -- '-Werror\|warning:' "$work/recipe.log"; exit 1
fi
for so in "$work/build-sdk/lib/rpcd/kiv-rpc.so" "$rootfs/usr/lib/rpcd/kiv-rpc.so"; do
  test -f "$so" || { echo "missing $so"; exit 1; }
  [ -z "$(runpath "$so")" ] || { echo "$so carries a run path: $(runpath "$so")"; exit 1; }
done
echo "plugin built against the installed SDK: $work/build/lib/rpcd/kiv-rpc.so; recipe: $rootfs/usr/lib/rpcd/kiv-rpc.so"

#!/usr/bin/env bash
# install_test.sh BUILD: cmake --install of BUILD lays out exactly the
# files that HACKING's "What gets installed" lists for this kind of build:
# every installed file matches a line, and every line matches a file.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$build/install-tree
rm -rf "$work"
cmake --install "$build" --prefix "$work" >"$build/install-tree.log" 2>&1 \
  || { echo "FAIL: cmake --install:"; cat "$build/install-tree.log"; exit 1; }

# The lists: the indented lines of the section; a bundled build has the
# "bundled:" lines too, a build with the exporter the "exporter:" lines.
kinds=" router "
grep -qx 'KIV_PLATFORM:STRING=bundled' "$build/CMakeCache.txt" && kinds+="bundled "
[ -e "$build/bin/kiv-exporter" ] && kinds+="exporter "
[ -e "$build/bin/ubus-http" ] && kinds+="gateway "
mapfile -t patterns < <(awk -v kinds="$kinds" '
  /^## / { mine = ($0 == "## What gets installed") }
  mine && /^    [^ ]/ {
    kind = "router"
    if ($2 == "bundled:" || $2 == "bundled") kind = "bundled"
    if ($2 == "exporter:") kind = "exporter"
    if (kind == "bundled" && $0 ~ /with libmicrohttpd/ && index(kinds, " gateway ") == 0) next
    if (index(kinds, " " kind " ")) print $1
  }' "$top/HACKING.md")
[ ${#patterns[@]} -gt 0 ] || { echo "FAIL: no list in HACKING.md's \"What gets installed\""; exit 1; }

fail=0
mapfile -t files < <(cd "$work" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
declare -A used=()
for f in "${files[@]}"; do
  hit=""
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    if [[ $f == $p ]]; then hit=$p; break; fi
  done
  if [ -z "$hit" ]; then
    echo "FAIL: installed but not listed in HACKING.md: $f"
    fail=1
  else
    used[$hit]=1
  fi
done
for p in "${patterns[@]}"; do
  [ -n "${used[$p]:-}" ] || { echo "FAIL: listed in HACKING.md but not installed: $p"; fail=1; }
done
rm -rf "$work"
[ $fail = 0 ] && echo "install: ${#files[@]} files, as HACKING lists them ($kinds)"
exit $fail

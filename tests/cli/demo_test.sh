#!/usr/bin/env bash
# demo_test.sh BUILD [platform]: scripts/demo in each of its modes, started
# as a user starts it, from a checkout and a build folder whose paths hold
# blanks, on BUILD's programs (KIV_DEMO_BUILD), with "platform" on the
# platform's own daemons (--platform). Runs inside scripts/sandbox: the
# pages and ports it serves are on the sandbox's loopback.
#
# The sample answers every method of the method table and its devices'
# link-local addresses come from their MACs; --shell reaches the bus
# without -s and hands back the shell's status; --live answers about the
# machine; SIGTERM stops a shell that waits for input; two --web at once
# each serve their own router on a port of their own, a taken port given
# with --port is refused, and SIGTERM and SIGINT stop everything either
# started.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/demo_lib.sh"
platform=${2:-}
opts=()
[ -z "$platform" ] || opts=(--platform)

# The figure is the method table's, not the demo's own count.
n=$(grep -c 'UBUS_METHOD' "$real_top/router/plugin/core/rpc_object.cc")
out=$("$demo" "${opts[@]}" 2>&1)
expect "sample" "$n of $n methods answered with status 0." "$out"
expect "sample" '"model": {' "$out"
# (The platform's rpcd adds objects of its own plugins.)
objects=$(grep '^bus objects: ' <<<"$out")
for o in kiv-rpc network.rrdns network.wireless session; do
  expect "sample: the bus objects" " $o " "$objects "
done

# The devices' link-local addresses, as the kernel made them, against the
# MACs the answer shows beside them.
status=0
out=$(printf '%s\n' 'ubus list' 'ubus call kiv-rpc getBoardJSON' 'uci get dhcp.@dnsmasq[0].leasefile' \
        'ubus call kiv-rpc getNetworkDevices >/tmp/devices.json' \
        'for d in br-lan lan1 lan2 wan; do' \
        '  echo "device $d $(jq -r --arg d "$d" ".[\$d].mac" /tmp/devices.json)" \' \
        '    "$(jq -r --arg d "$d" "[.[\$d].ip6addrs[].address | select(startswith(\"fe80:\"))] | join(\",\")" /tmp/devices.json)"' \
        'done' \
        'exit 4' | "$demo" "${opts[@]}" --shell 2>&1) || status=$?
[ "$status" = 4 ] || fail "shell: status $status, not the shell's 4"
expect "shell greeting" "ubus call kiv-rpc getHostHints" "$out"
expect "shell: ubus list without -s" $'kiv-rpc\nnetwork.rrdns\nnetwork.wireless' "$out"
expect "shell: ubus call without -s" '"id": "acme,ar300-v2"' "$out"
expect "shell: uci" "/tmp/dhcp.leases" "$out"
expect "shell: stopping" "demo: stopping the sample router" "$out"
while read -r _ dev mac lladdr; do
  [ "$lladdr" = "$(eui64_link_local "$mac")" ] \
    || fail "sample: $dev has the link-local address '$lladdr', its MAC $mac gives $(eui64_link_local "$mac")"
done < <(grep '^device ' <<<"$out")
[ "$(grep -c '^device ' <<<"$out")" = 4 ] || fail "shell: no devices listed in: $out"

# SIGTERM while the shell waits for its next command.
mkfifo "$spaced/shell-in"
exec 7<>"$spaced/shell-in"
demo_in=$spaced/shell-in start_demo shell "${opts[@]}" --shell
served_port greeting shell "Leave with exit or Ctrl-D"
stop_demo shell TERM 143
exec 7>&-
no_leftovers "shell"

if [ -z "$platform" ]; then
  out=$("$demo" --live 2>&1)
  expect "live" "This machine, on a private bus" "$out"
  expect "live" " of $n methods answered with status 0." "$out"
fi

# Two pages at once: the second takes the next port and a socket of its
# own, and the first still answers.
start_demo one "${opts[@]}" --web
served_port port1 one "Status page of the sample router: http://127.0.0.1:"
start_demo two "${opts[@]}" --web
served_port port2 two "Status page of the sample router: http://127.0.0.1:"
if [ -n "$port1" ] && [ -n "$port2" ]; then
  [ "$port1" != "$port2" ] || fail "web: both demos on port $port1"
  expect "web: the second says why it moved" "port $port1 is taken by another program" "$(cat "$logs/two")"
  for p in "$port1" "$port2"; do
    page=$(http "$p" GET /)
    expect "web: the page on $p" "<title>Router status</title>" "$page"
    login=$(http "$p" POST /ubus \
      '{"jsonrpc":"2.0","id":1,"method":"call","params":["00000000000000000000000000000000","session","login",{"username":"demo","password":"kiv-demo"}]}')
    sid=$(sed -n 's/.*"ubus_rpc_session": *"\([0-9a-f]*\)".*/\1/p' <<<"$login" | head -n 1)
    [ -n "$sid" ] || fail "web: no session from the login on $p: $login"
    board=$(http "$p" POST /ubus \
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"call\",\"params\":[\"$sid\",\"kiv-rpc\",\"getBoardJSON\",{}]}")
    expect "web: getBoardJSON through the gateway on $p" '"acme,ar300-v2"' "$board"
  done
  # A port given with --port that is taken stops the demo before it starts.
  status=0
  out=$("$demo" "${opts[@]}" --web --port "$port1" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "web --port $port1 (taken): status $status, not 1"
  expect "web --port (taken)" "port $port1 is taken by another program; the status page needs a free one (--port N)" "$out"
fi
stop_demo one TERM 143 "$port1"
stop_demo two INT 130 "$port2"
no_leftovers "web"

finish

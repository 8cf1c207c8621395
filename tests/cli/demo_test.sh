#!/usr/bin/env bash
# demo_test.sh BUILD: the demo's sample router on this build's programs
# (what scripts/demo runs once it has built them): every method answers,
# and the --shell mode reaches the bus without -s and hands back the
# shell's status.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
fail=0
sample() {  # sample <mode>: the demo's inner part in its sandbox
  "$top/scripts/sandbox" --root "$top/scripts/demo-data/root" --keep "$build" -- \
    "$top/scripts/demo" --inner "$build" "$1"
}
expect() {  # expect <what> <text> <output>
  grep -qF -- "$2" <<<"$3" || { echo "FAIL: $1: no '$2' in:"; echo "$3"; fail=1; }
}

out=$(sample sample 2>&1)
expect "sample" "7 of 7 methods answered with status 0." "$out"
expect "sample" '"model": {' "$out"

status=0
out=$(printf '%s\n' 'ubus list' 'ubus call kiv-rpc getBoardJSON' 'uci get dhcp.@dnsmasq[0].leasefile' \
        'exit 4' | sample shell 2>&1) || status=$?
[ "$status" = 4 ] || { echo "FAIL: shell: status $status, not the shell's 4"; fail=1; }
expect "shell greeting" "ubus call kiv-rpc getHostHints" "$out"
expect "shell: ubus list without -s" $'kiv-rpc\nnetwork.rrdns\nnetwork.wireless' "$out"
expect "shell: ubus call without -s" '"id": "acme,ar300-v2"' "$out"
expect "shell: uci" "/tmp/dhcp.leases" "$out"
expect "shell: stopping" "demo: stopping the sample router" "$out"
[ $fail = 0 ] && echo "demo: sample and shell passed"
exit $fail

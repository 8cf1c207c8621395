#!/usr/bin/env bash
# demo_metrics_test.sh BUILD: scripts/demo --metrics on this build's
# programs: the exporter of the sample router answers, every method is up,
# and the scrape configuration names its address.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
fail=0
out=$("$top/scripts/sandbox" --root "$top/scripts/demo-data/root" --keep "$build" -- \
  "$top/scripts/demo" --inner "$build" metrics 2>&1)
expect() {  # expect <text>
  grep -qF -- "$1" <<<"$out" || { echo "FAIL: no '$1' in:"; echo "$out"; fail=1; }
}
expect "kiv-exporter of the sample router: http://127.0.0.1:9734/metrics"
expect "HTTP/1.1 200 OK"
expect '  kiv_board_info{model="ACME AR300 v2"'
expect '  kiv_dhcp_leases{family="4"} 4'
for m in getNetworkDevices getWirelessDevices getDHCPLeases getHostHints getBoardJSON getDSLStatus; do
  expect "  kiv_up{method=\"$m\"} 1"
done
expect "      - targets: ['127.0.0.1:9734']"
[ $fail = 0 ] && echo "demo --metrics passed"
exit $fail

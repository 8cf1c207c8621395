#!/usr/bin/env bash
# demo_metrics_test.sh BUILD: scripts/demo --metrics as a user starts it
# (tests/cli/demo_lib.sh: paths with blanks, inside scripts/sandbox): the
# exporter answers at the address it prints, Debian's Prometheus scrapes
# it and answers the two queries the demo shows, SIGTERM stops both and
# the router; a Prometheus that cannot start stops the rest too.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../cli/demo_lib.sh"

start_demo metrics --metrics
served_port exporter metrics "kiv-exporter of the sample router: http://127.0.0.1:"
served_port prom metrics "Prometheus, scraping it every 5 s: http://127.0.0.1:"
out=$(cat "$logs/metrics")
expect "metrics" "  kiv_up{method=\"getNetworkDevices\"} 1" "$out"
rate='8 * rate(node_network_receive_bytes_total{device="br-lan"}[30s])'
expect "metrics: the rate query" "  $rate" "$out"
expect "metrics: the up query" "  kiv_up" "$out"

# Both queries answer once Prometheus has scraped twice (5 s apart).
query() {  # query <expr>: the API's answer
  local q
  q=$(jq -rn --arg q "$1" '$q | @uri')
  http "$prom" GET "/api/v1/query?query=$q" | sed '1,/^$/d'
}
if [ -n "$exporter" ] && [ -n "$prom" ]; then
  page=$(http "$exporter" GET /metrics)
  # A series from the bus and one from the sample router's sysfs: the
  # exporter listens on this machine but reads the sandbox's /sys.
  expect "metrics: the exporter at its address" 'node_network_mtu_bytes{device="wan"} 1500' "$page"
  expect "metrics: the sample router's sysfs" 'node_network_carrier{device="lan1"} 1' "$page"
  for n in $(seq 60); do
    up=$(query kiv_up | jq -r '[.data.result[] | select(.value[1] == "1")] | length')
    br=$(query "$rate" | jq -r '[.data.result[] | select(.metric.device == "br-lan")] | length')
    [ "$up" = 6 ] && [ "$br" = 1 ] && break
    sleep 1
  done
  [ "$up" = 6 ] || fail "metrics: kiv_up has $up methods at 1, not 6: $(query kiv_up)"
  [ "$br" = 1 ] || fail "metrics: no br-lan rate: $(query "$rate")"
fi
stop_demo metrics TERM 143 "$exporter" "$prom"
no_leftovers "metrics"

# A Prometheus that cannot listen: the demo says why and stops the rest.
mkdir -p "$spaced/bin"
printf '#!/bin/sh\necho "cannot listen on the port (test)" >&2\nexit 1\n' >"$spaced/bin/prometheus"
chmod +x "$spaced/bin/prometheus"
status=0
out=$(PATH="$spaced/bin:$PATH" "$demo" --metrics 2>&1) || status=$?
[ "$status" = 1 ] || fail "metrics with a broken Prometheus: status $status, not 1"
expect "metrics, broken Prometheus" "prometheus exited with status 1 before it would listen" "$out"
expect "metrics, broken Prometheus: its log" "  cannot listen on the port (test)" "$out"
expect "metrics, broken Prometheus" "stopped everything it had started (after the failed start)" "$out"
no_leftovers "metrics with a broken Prometheus"

finish

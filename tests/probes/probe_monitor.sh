#!/usr/bin/env bash
# ubus monitor: the daemon's copies of the traffic as the command prints
# them, one case per printed line. Client, object and type ids are random
# on the platform: each becomes <n> by its first appearance.
dir=$1
sock=$dir/ubus.sock
ubus=$PROBE_UBUS

# Ids below 1024 are the daemon's own objects (1 events, 3 monitor) and 0.
norm() {
  perl -ne '
    sub label { my $v = shift; return $v if $v < 1024; $seen{$v} //= "<" . ++$n . ">"; return $seen{$v} }
    s/^(..) ([0-9a-f]{8}) #([0-9a-f]{8})/"$1 " . label(hex $2) . " #" . label(hex $3)/e;
    s/"(objid|object|objtype)":(-?[0-9]+)/"\"$1\":" . label($2 < 0 ? $2 + 4294967296 : $2)/ge;
    s/ +/ /g;
    print'
}

wait_line() {  # wait_line <file> <regex> [<count>]: until the file has that many lines matching
  local want=${3:-1}
  for _ in $(seq 500); do
    [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$want" ] && return 0
    sleep 0.02
  done
  return 1
}

mon_start() {  # mon_start <out> <ubus options...>: a monitor, once the daemon has added it
  local out=$1
  shift
  "$ubus" -s "$sock" "$@" monitor >"$out" 2>&1 &
  mon=$!
}

# The command ends its monitoring on SIGTERM (a shell's background job
# ignores SIGINT). The monitor's calls to the daemon ("add", "remove"),
# the last line it prints among them, are a case of their own
# (monitor.stop_seen).
mon_show() {  # mon_show <name> <out> [<pid>]: stops the monitor, then its lines
  local name=$1 out=$2 pid=${3:-$mon} st i=0
  kill -TERM "$pid"
  wait "$pid"
  st=$?
  while IFS= read -r line; do
    i=$((i + 1))
    echo "$name.$i: $line"
  done < <(grep -vE '"objid":3,"method":"(add|remove)"' "$out" | norm)
  echo "$name.lines: $i status=$st"
}

ubusd_start() {  # ubusd_start [<ubusd options...>]
  "$PROBE_UBUSD" -s "$sock" "$@" 2>/dev/null &
  ubusd=$!
  for _ in $(seq 300); do
    [ -S "$sock" ] && "$ubus" -s "$sock" list >/dev/null 2>&1 && return 0
    sleep 0.02
  done
}

# A watching monitor sees another one's "add" answered: then that one is
# in the daemon's list.
watch_start() {
  mon_start "$dir/watch.out"
  watcher=$mon
  wait_line "$dir/watch.out" '#00000003 +status'
}
watched_start() {  # watched_start <out> <ubus options...>
  local n
  n=$(grep -cE '#00000003 +status' "$dir/watch.out")
  mon_start "$@"
  wait_line "$dir/watch.out" '#00000003 +status' $((n + 1))
}
watch_stop() {
  kill -TERM "$watcher"
  wait "$watcher"
}

case_run() {  # case_run <name> <command...>: status, output and first line of errors
  local name=$1 out st
  shift
  timeout 10 "$@" >"$dir/out" 2>"$dir/err" </dev/null
  st=$?
  echo "$name: status=$st out=[$(tr '\n\t' '~ ' <"$dir/out")] err=[$(head -1 "$dir/err" | sed "s|$PROBE_UBUS|ubus|g")]"
}

case_run monitor.no_daemon "$ubus" -s "$dir/none.sock" monitor
case_run monitor.bad_type "$ubus" -s "$dir/none.sock" -m frob monitor
case_run monitor.bad_direction "$ubus" -s "$dir/none.sock" -M x monitor

ubusd_start
# An object's registration: the first of its type brings the signature,
# the second the type's id.
mon_start "$dir/mon.out"
wait_line "$dir/mon.out" '#00000003 +status'
"$PROBE_BIN/probe_ubus" serve "$sock" &
server=$!
wait_line "$dir/mon.out" 'status: \{"status":0\}' 3
mon_show monitor.register "$dir/mon.out"

# A call and its answer; a call the callee refuses; two answers; a
# lookup of one object and of all.
for c in "call:call p echo {\"a\":1,\"s\":\"x\"}" "call_status:call p status" "call_two:call p two {\"n\":2}" \
  "call_missing:call nope echo" "call_no_method:call p nope" "lookup:list pq" "lookup_all:list" \
  "lookup_missing:list nope"; do
  name=${c%%:*}
  read -r -a args <<<"${c#*:}"
  mon_start "$dir/mon.out"
  wait_line "$dir/mon.out" '#00000003 +status'
  "$ubus" -s "$sock" "${args[@]}" >/dev/null 2>&1
  mon_show "monitor.$name" "$dir/mon.out"
done

# An event: the listener's registration, the event sent and delivered.
mon_start "$dir/mon.out"
wait_line "$dir/mon.out" '#00000003 +status'
"$ubus" -s "$sock" -t 2 listen foo >/dev/null 2>&1 &
listener=$!
wait_line "$dir/mon.out" '"method":"register"'
wait_line "$dir/mon.out" 'status: \{"status":0\}' 3
"$ubus" -s "$sock" send foo '{"b":2}' >/dev/null 2>&1
wait_line "$dir/mon.out" '"method":"foo"'
wait $listener
mon_show monitor.event "$dir/mon.out"

# Filters: by type (-m, more than once) and by direction (-M).
watch_start
for f in "type_invoke:-m invoke" "type_two:-m data -m status" "received:-M r" "sent:-M t" \
  "type_and_direction:-m invoke -M t"; do
  name=${f%%:*}
  read -r -a opts <<<"${f#*:}"
  watched_start "$dir/mon.out" "${opts[@]}"
  "$ubus" -s "$sock" call p echo '{"a":1}' >/dev/null 2>&1
  mon_show "monitor.filter_$name" "$dir/mon.out"
done
watch_stop

# A monitor that goes away without stopping: the daemon forgets it, the
# others go on hearing everything.
watch_start
watched_start "$dir/gone.out"
kill -KILL "$mon"
wait "$mon" 2>/dev/null
case_run monitor.after_gone_call "$ubus" -s "$sock" call p echo '{"a":1}'
mon_show monitor.watch_gone "$dir/watch.out" "$watcher"
echo "monitor.gone_heard: $(grep -c . "$dir/gone.out") lines"

# Another monitor's start and stop as a monitor sees them.
watch_start
watched_start "$dir/mon.out"
kill -TERM "$mon"
wait "$mon"
wait_line "$dir/watch.out" '"method":"remove"'
kill -TERM "$watcher"
wait "$watcher"
echo "monitor.stop_seen: $(grep -E '"objid":3,"method":"(add|remove)"' "$dir/watch.out" | norm | tr '\n' '~')"
kill $server 2>/dev/null
wait $server 2>/dev/null

# The bus daemon goes away under a monitor.
mon_start "$dir/mon.out"
wait_line "$dir/mon.out" '#00000003 +status'
kill $ubusd 2>/dev/null
wait $ubusd 2>/dev/null
for _ in $(seq 150); do
  kill -0 "$mon" 2>/dev/null || break
  sleep 0.02
done
if kill -0 "$mon" 2>/dev/null; then
  kill -KILL "$mon"
  wait "$mon" 2>/dev/null
  echo "monitor.daemon_gone: still running after 3 s"
else
  wait "$mon"
  echo "monitor.daemon_gone: status=$?"
fi
echo "monitor.daemon_gone.lines: $(grep -vE '"objid":3,"method":"(add|remove)"' "$dir/mon.out" | norm | tr '\n' '~')"

# Only root may monitor: "nobody" is refused, whatever its access file grants.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  for a in "none:" "all:{ \"user\": \"nobody\", \"access\": { \"*\": { \"methods\": [ \"*\" ] } }, \"listen\": [ \"*\" ], \"send\": [ \"*\" ] }"; do
    name=${a%%:*}
    rm -rf "$dir/acl" && mkdir -p "$dir/acl"
    [ -n "${a#*:}" ] && printf '%s\n' "${a#*:}" >"$dir/acl/rules.json" && chmod 644 "$dir/acl/rules.json"
    ubusd_start -A "$dir/acl"
    case_run "monitor.nonroot_$name" setpriv --reuid=65534 --regid=65534 --clear-groups "$ubus" -s "$sock" monitor
    kill $ubusd 2>/dev/null
    wait $ubusd 2>/dev/null
  done
else
  echo "monitor.nonroot: not root, left out"
fi
exit 0

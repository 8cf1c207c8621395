#!/usr/bin/env bash
# The ubus and uci commands, and rpcd's session object through them: one
# case per command line, its output in one line and its exit status.
dir=$1
sock=$dir/ubus.sock
cfg=$dir/config
mkdir -p "$cfg"

case_run() {  # case_run <name> <command...>: output (stdout, then stderr) and status
  local name=$1 out err st
  shift
  out=$("$@" 2>"$dir/err" </dev/null)
  st=$?
  err=$(cat "$dir/err")
  # Session ids are random, and the programs name themselves by their path.
  out=$(printf '%s' "$out" | sed -E 's/[0-9a-f]{32}/<sid>/g; s/@[0-9a-f]{8}/@<id>/g' | tr '\n\t' '~ ')
  err=$(printf '%s' "$err" | head -1 | sed -E "s/[0-9a-f]{32}/<sid>/g; s|$PROBE_UBUS|ubus|g; s|$PROBE_UCI|uci|g" | tr '\n\t' '~ ')
  echo "$name: status=$st out=[$out] err=[$err]"
}

wait_sock() {
  for _ in $(seq 300); do
    "$PROBE_UBUS" -s "$sock" list >/dev/null 2>&1 && return 0
    sleep 0.02
  done
}

wait_obj() {
  for _ in $(seq 300); do
    "$PROBE_UBUS" -s "$sock" list "$1" 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.02
  done
}

ubus=$PROBE_UBUS
case_run cli.ubus.no_daemon "$ubus" -s "$dir/none.sock" list
case_run cli.ubus.no_args "$ubus"
case_run cli.ubus.unknown_command "$ubus" -s "$dir/none.sock" frob
case_run cli.ubus.bad_option "$ubus" -Q

"$PROBE_UBUSD" -s "$sock" 2>/dev/null &
ubusd=$!
wait_sock
"$PROBE_BIN/probe_ubus" serve "$sock" &
server=$!
wait_obj p
case_run cli.ubus.list "$ubus" -s "$sock" list
case_run cli.ubus.list_pattern "$ubus" -s "$sock" list 'p*'
case_run cli.ubus.list_missing "$ubus" -s "$sock" list nope
case_run cli.ubus.list_verbose "$ubus" -s "$sock" list -v pq
case_run cli.ubus.call_echo "$ubus" -s "$sock" call p echo '{"a":"b","n":[1,2.5,true]}'
case_run cli.ubus.call_echo_simple "$ubus" -S -s "$sock" call p echo '{"a":"b","c":{"d":1}}'
case_run cli.ubus.call_no_args "$ubus" -s "$sock" call p echo
case_run cli.ubus.call_empty_reply "$ubus" -s "$sock" call p echo '{}'
case_run cli.ubus.call_two "$ubus" -s "$sock" call p two '{"x":1}'
case_run cli.ubus.call_status "$ubus" -s "$sock" call p status
case_run cli.ubus.call_no_method "$ubus" -s "$sock" call p nope
case_run cli.ubus.call_no_object "$ubus" -s "$sock" call nope echo
case_run cli.ubus.call_bad_json "$ubus" -s "$sock" call p echo '{"a":'
case_run cli.ubus.call_array_json "$ubus" -s "$sock" call p echo '[1]'
case_run cli.ubus.call_hold_timeout "$ubus" -t 1 -s "$sock" call p hold
case_run cli.ubus.call_slash "$ubus" -s "$sock" call p echo '{"path":"/tmp/x"}'
case_run cli.ubus.call_missing_method_arg "$ubus" -s "$sock" call p
case_run cli.ubus.wait_for_present "$ubus" -t 1 -s "$sock" wait_for p
case_run cli.ubus.wait_for_missing "$ubus" -t 1 -s "$sock" wait_for nope
case_run cli.ubus.send "$ubus" -s "$sock" send probe.event '{"a":1}'
case_run cli.ubus.send_no_message "$ubus" -s "$sock" send probe.event
case_run cli.ubus.send_bad_json "$ubus" -s "$sock" send probe.event '{"a":'
case_run cli.ubus.send_daemons_own "$ubus" -s "$sock" send ubus.object.add '{}'
case_run cli.ubus.send_no_type "$ubus" -s "$sock" send
case_run cli.ubus.send_simple_refused "$ubus" -S -s "$sock" send ubus.x '{}'

# listen: registered once a probe event it sends itself comes back.
listen_start() {  # listen_start <out> <ubus args...>
  local out=$1
  shift
  "$ubus" -s "$sock" "$@" >"$out" 2>&1 &
  listener=$!
  for _ in $(seq 200); do
    "$ubus" -s "$sock" send probe.ready '{}'
    grep -q probe.ready "$out" && return 0
    sleep 0.02
  done
}
listen_show() {  # listen_show <name> <out>: what it printed, readiness left out
  wait $listener
  local st=$?
  echo "$1: status=$st out=[$(grep -v probe.ready "$2" | sed -E 's/"id":-?[0-9]+/"id":<n>/g' | tr '\n\t' '~ ')]"
}
listen_start "$dir/listen.out" -t 3 listen 'probe.*' exact
"$ubus" -s "$sock" send probe.one '{"n":1,"s":"/x","t":{"a":[1,true]}}'
"$ubus" -s "$sock" send exact '{}'
"$ubus" -s "$sock" send exactly '{}'
"$ubus" -s "$sock" send other '{}'
"$ubus" -s "$sock" send probe.two
listen_show cli.ubus.listen "$dir/listen.out"
listen_start "$dir/listen.out" -t 3 listen
"$ubus" -s "$sock" send any.thing '{"k":"v"}'
listen_show cli.ubus.listen_all "$dir/listen.out"
case_run cli.ubus.listen_empty_pattern "$ubus" -t 1 -s "$sock" listen ''
case_run cli.ubus.listen_simple_refused "$ubus" -S -t 1 -s "$sock" listen ''

# Objects coming and going: the daemon's events, and wait_for answered by them.
kill $server
wait $server 2>/dev/null
"$ubus" -t 5 -s "$sock" wait_for p pq >"$dir/wait.out" 2>&1 &
waiter=$!
listen_start "$dir/listen.out" -t 3 listen 'ubus.object.*' probe.ready
"$PROBE_BIN/probe_ubus" serve "$sock" &
server=$!
wait_obj pq
wait $waiter
echo "cli.ubus.wait_for_later: status=$? out=[$(cat "$dir/wait.out")]"
listen_show cli.ubus.listen_objects "$dir/listen.out"
case_run cli.ubus.wait_for_zero_timeout "$ubus" -t 0 -s "$sock" wait_for nope
case_run cli.ubus.wait_for_zero_present "$ubus" -t 0 -s "$sock" wait_for p
case_run cli.ubus.wait_for_none "$ubus" -s "$sock" wait_for

"$PROBE_RPCD" -s "$sock" 2>/dev/null &
rpcd=$!
wait_obj session
case_run cli.session.list_empty "$ubus" -s "$sock" call session list
case_run cli.session.create "$ubus" -s "$sock" call session create '{"timeout":300}'
sid=$("$ubus" -s "$sock" call session create '{"timeout":300}' | sed -n 's/.*"ubus_rpc_session": "\([0-9a-f]*\)".*/\1/p')
case_run cli.session.access_before "$ubus" -s "$sock" call session access "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"object\":\"p\",\"function\":\"echo\"}"
case_run cli.session.grant "$ubus" -s "$sock" call session grant "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"objects\":[[\"p\",\"echo\"],[\"q*\",\"*\"]]}"
case_run cli.session.access_after "$ubus" -s "$sock" call session access "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"object\":\"p\",\"function\":\"echo\"}"
case_run cli.session.access_wildcard "$ubus" -s "$sock" call session access "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"object\":\"qz\",\"function\":\"any\"}"
case_run cli.session.access_list "$ubus" -s "$sock" call session access "{\"ubus_rpc_session\":\"$sid\"}"
case_run cli.session.set "$ubus" -s "$sock" call session set "{\"ubus_rpc_session\":\"$sid\",\"values\":{\"k\":\"v\",\"n\":5}}"
case_run cli.session.get "$ubus" -s "$sock" call session get "{\"ubus_rpc_session\":\"$sid\",\"keys\":[\"k\"]}"
case_run cli.session.unset "$ubus" -s "$sock" call session unset "{\"ubus_rpc_session\":\"$sid\",\"keys\":[\"k\"]}"
case_run cli.session.revoke "$ubus" -s "$sock" call session revoke "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"objects\":[[\"p\",\"echo\"]]}"
case_run cli.session.access_revoked "$ubus" -s "$sock" call session access "{\"ubus_rpc_session\":\"$sid\",\"scope\":\"ubus\",\"object\":\"p\",\"function\":\"echo\"}"
case_run cli.session.destroy "$ubus" -s "$sock" call session destroy "{\"ubus_rpc_session\":\"$sid\"}"
case_run cli.session.destroy_again "$ubus" -s "$sock" call session destroy "{\"ubus_rpc_session\":\"$sid\"}"
case_run cli.session.access_unknown "$ubus" -s "$sock" call session access '{"ubus_rpc_session":"00000000000000000000000000000000","scope":"ubus","object":"p","function":"echo"}'
case_run cli.session.create_bad "$ubus" -s "$sock" call session create '{"timeout":"x"}'
kill $rpcd $server $ubusd 2>/dev/null
wait 2>/dev/null

# Access files for clients that are not root: the probes run as root, and
# "nobody" is the client (setpriv); without root there is no one to be.
acl_case() {  # acl_case <name> <file text or ""> <mode> <ubus args...>
  local name=$1 text=$2 mode=$3
  shift 3
  rm -rf "$dir/acl" && mkdir -p "$dir/acl"
  if [ -n "$text" ]; then
    printf '%s\n' "$text" >"$dir/acl/rules.json"
    chmod "$mode" "$dir/acl/rules.json"
  fi
  "$PROBE_UBUSD" -s "$sock" -A "$dir/acl" 2>/dev/null &
  local u=$!
  wait_sock
  "$PROBE_BIN/probe_ubus" serve "$sock" &
  local s=$!
  wait_obj p
  case_run "$name" setpriv --reuid=65534 --regid=65534 --clear-groups "$ubus" -s "$sock" "$@"
  kill $s $u 2>/dev/null
  wait $s $u 2>/dev/null
}
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  user_echo='{ "user": "nobody", "access": { "p": { "methods": [ "echo" ] } } }'
  acl_case cli.acl.none_list "" 644 list
  acl_case cli.acl.none_call "" 644 call p echo
  acl_case cli.acl.user_list "$user_echo" 644 list -v
  acl_case cli.acl.user_call "$user_echo" 644 call p echo '{"a":1}'
  acl_case cli.acl.user_other_method "$user_echo" 644 call p two
  acl_case cli.acl.user_hidden_object "$user_echo" 644 call pq echo
  acl_case cli.acl.group_star '{ "group": "nogroup", "access": { "p*": { "methods": [ "*" ] } } }' 644 list
  acl_case cli.acl.listen_none "" 644 -t 1 listen
  acl_case cli.acl.send_none "" 644 send probe.x '{}'
  acl_case cli.acl.wait_for_none "" 644 -t 1 wait_for p
  events='{ "user": "nobody", "listen": [ "probe.*", "one" ], "send": [ "probe.*" ] }'
  acl_case cli.acl.listen_allowed "$events" 644 -t 1 listen probe.x one
  acl_case cli.acl.listen_prefix "$events" 644 -t 1 listen 'probe.*'
  acl_case cli.acl.listen_other "$events" 644 -t 1 listen probe.x two
  acl_case cli.acl.listen_all "$events" 644 -t 1 listen
  acl_case cli.acl.send_allowed "$events" 644 send probe.x '{}'
  acl_case cli.acl.send_other "$events" 644 send one '{}'
  acl_case cli.acl.send_daemons_own '{ "user": "nobody", "send": [ "*" ] }' 644 send ubus.x '{}'
  acl_case cli.acl.events_publish_subscribe '{ "user": "nobody", "publish": [ "probe.*" ], "subscribe": [ "probe.*" ] }' 644 send probe.x '{}'
  acl_case cli.acl.listen_group_star '{ "group": "nogroup", "listen": [ "*" ] }' 644 -t 1 listen
  acl_case cli.acl.group_star_call '{ "group": "nogroup", "access": { "p*": { "methods": [ "*" ] } } }' 644 call pq two
  acl_case cli.acl.other_user "{ \"user\": \"root\", \"access\": { \"p\": { \"methods\": [ \"*\" ] } } }" 644 list
  acl_case cli.acl.group_writable "$user_echo" 664 list
  acl_case cli.acl.not_json "{ user" 644 list
  acl_case cli.acl.no_methods '{ "user": "nobody", "access": { "p": { } } }' 644 list
  rm -rf "$dir/acl" && mkdir -p "$dir/acl"
  "$PROBE_UBUSD" -s "$sock" -A "$dir/acl" 2>/dev/null &
  u=$!
  wait_sock
  case_run cli.acl.publish_refused setpriv --reuid=65534 --regid=65534 --clear-groups "$PROBE_BIN/probe_ubus" serve "$sock"
  kill $u 2>/dev/null
  wait $u 2>/dev/null
else
  echo "cli.acl: not root, left out"
fi

uci=$PROBE_UCI
printf "config host 'h1'\n\toption ip '10.0.0.1'\n\tlist tag 'a'\n\tlist tag 'b c'\nconfig host\n\toption ip '10.0.0.2'\n" >"$cfg/pkg"
case_run cli.uci.get_option "$uci" -c "$cfg" get pkg.h1.ip
case_run cli.uci.get_list "$uci" -c "$cfg" get pkg.h1.tag
case_run cli.uci.get_section "$uci" -c "$cfg" get pkg.h1
case_run cli.uci.get_package "$uci" -c "$cfg" get pkg
case_run cli.uci.get_anonymous "$uci" -c "$cfg" get pkg.@host[1].ip
case_run cli.uci.get_missing "$uci" -c "$cfg" get pkg.h1.nope
case_run cli.uci.get_missing_quiet "$uci" -q -c "$cfg" get pkg.h1.nope
case_run cli.uci.get_no_package "$uci" -c "$cfg" get nopkg.a.b
case_run cli.uci.show_option "$uci" -c "$cfg" show pkg.h1.tag
case_run cli.uci.show_section "$uci" -c "$cfg" show pkg.h1
case_run cli.uci.show_package_named "$uci" -c "$cfg" show pkg.@host[0]
case_run cli.uci.export "$uci" -c "$cfg" export pkg
case_run cli.uci.no_args "$uci"
case_run cli.uci.bad_command "$uci" -c "$cfg" frob
case_run cli.uci.get_no_arg "$uci" -c "$cfg" get
exit 0

# The demo tests' helpers, sourced with BUILD as $1: the checkout and the
# build folder seen through paths with blanks, the demo started and
# stopped as a user does, and what it serves asked over HTTP.
[ "${KIV_SANDBOX:-}" = 1 ] || { echo "$(basename "$0"): runs inside scripts/sandbox" >&2; exit 1; }
real_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
spaced="/tmp/kiv demo test"
mkdir -p "$spaced"
ln -sfn "$real_top" "$spaced/kiv rpc"
ln -sfn "$(cd "$1" && pwd)" "$spaced/build folder"
demo="$spaced/kiv rpc/scripts/demo"
export KIV_DEMO_BUILD="$spaced/build folder"
logs=$spaced/logs
mkdir -p "$logs"
failed=0

fail() { echo "FAIL: $*"; failed=1; }
expect() {  # expect <what> <text> <output>
  grep -qF -- "$2" <<<"$3" || fail "$1: no '$2' in:"$'\n'"$3"
}
finish() {
  [ $failed = 0 ] && echo "$(basename "$0"): passed"
  exit $failed
}

# The link-local address the kernel makes from a MAC (EUI-64).
eui64_link_local() {  # eui64_link_local <mac>
  local IFS=: b
  read -ra b <<<"$1"
  printf 'fe80:0:0:0:%x:%x:%x:%x\n' $(((0x${b[0]} ^ 2) << 8 | 0x${b[1]})) $((0x${b[2]} << 8 | 0xff)) \
    $((0xfe << 8 | 0x${b[3]})) $((0x${b[4]} << 8 | 0x${b[5]})) \
    | awk -F: '{  # the longest run of zero groups becomes "::"
        best = 0; at = 0
        for (i = 1; i <= NF; i++) {
          if ($i != "0") continue
          for (j = i; j <= NF && $j == "0"; j++) ;
          if (j - i > best) { best = j - i; at = i }
          i = j
        }
        s = ""
        for (i = 1; i <= NF; i++) {
          if (i == at) { s = s "::"; i += best - 1; continue }
          s = s ((s == "" || s ~ /:$/) ? "" : ":") $i
        }
        print s
      }'
}

# One HTTP/1.0 request to 127.0.0.1; the answer without carriage returns.
http() {  # http <port> <method> <path> [body]
  local body=${4:-}
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$2" "$3" "${#body}" "$body" >&3
  tr -d '\r' <&3
  exec 3<&-
}

# The inodes of the sockets listening on a TCP port.
port_listeners() {  # port_listeners <port>
  awk -v p="$(printf '%04X' "$1")" \
    'FNR > 1 && $4 == "0A" { n = split($2, a, ":"); if (a[n] == p) print $10 }' /proc/net/tcp /proc/net/tcp6
}

declare -A demo_pid=()
# A demo in the background, as from a terminal: SIGINT is not ignored;
# its input is $demo_in (default none).
start_demo() {  # start_demo <name> <demo args...>
  local name=$1
  shift
  env --default-signal=INT "$demo" "$@" <"${demo_in:-/dev/null}" >"$logs/$name" 2>&1 &
  demo_pid[$name]=$!
}

# The port of the address the demo prints once it serves; status 1 when
# the demo ends or 2 minutes pass first.
served() {  # served <name> <text before the port>
  local n line
  for n in $(seq 600); do
    line=$(grep -F -- "$2" "$logs/$1" | head -n 1)
    if [ -n "$line" ]; then
      line=${line#*"$2"}
      echo "${line%%[!0-9]*}"
      return 0
    fi
    kill -0 "${demo_pid[$1]}" 2>/dev/null || break
    sleep 0.2
  done
  return 1
}
# The same, failing the test when it does not serve.
served_port() {  # served_port <variable> <name> <text before the port>
  local port
  if port=$(served "$2" "$3"); then
    printf -v "$1" %s "$port"
  else
    printf -v "$1" %s ""
    fail "demo $2 did not serve ($3...):"$'\n'"$(cat "$logs/$2")"
  fi
}

# Sends the signal and waits 30 s at most: the demo ends with the status
# and says so, and its ports and run folder are gone.
stop_demo() {  # stop_demo <name> <signal> <status> <port...>
  local name=$1 sig=$2 want=$3 pid=${demo_pid[$1]} n status=0 p
  shift 3
  kill -"$sig" "$pid" 2>/dev/null
  for n in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "demo $name still runs 30 s after SIG$sig:"$'\n'"$(cat "$logs/$name")"
    kill -KILL "$pid"
  fi
  wait "$pid" || status=$?
  [ "$status" = "$want" ] || fail "demo $name: status $status after SIG$sig, not $want"
  expect "demo $name after SIG$sig" "stopped everything it had started (on SIG$sig)" "$(cat "$logs/$name")"
  for p in "$@"; do
    [ -z "$p" ] || [ -z "$(port_listeners "$p")" ] || fail "demo $name: port $p still listens after SIG$sig"
  done
}

# No daemon of any demo is left, nor a run folder in the build folder.
no_leftovers() {  # no_leftovers <what>
  local p comm left=()
  for p in /proc/[0-9]*; do
    comm=$(cat "$p/comm" 2>/dev/null) || continue
    case $comm in
      ubusd|rpcd|ubus-http|uhttpd|ubus-fixture|kiv-exporter|prometheus|unshare|sleep) left+=("$comm") ;;
    esac
  done
  [ ${#left[@]} = 0 ] || fail "$1: left running: ${left[*]}"
  compgen -G "$KIV_DEMO_BUILD/demo-run.*" >/dev/null && fail "$1: left $(echo "$KIV_DEMO_BUILD"/demo-run.*)"
  return 0
}

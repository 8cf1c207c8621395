# Sourced by the scripts: runs one long step with its output in a log
# file, and says how it is getting on so that no step is silent for more
# than a few seconds.
#
#   step_run [--show] <name> <what> <log> <command...>
#
# Prints "<name>: <what>" first; then, every 5 s, how long it has been
# running and the last "[ NN%]" of a CMake build in the log. With --show
# every line of the log is passed through to stdout as it comes, and the
# progress line appears only after 8 s without one. Returns the command's
# status; on failure, without --show, the last 40 lines of the log follow
# on stderr.

step_run() {
  local show=0
  if [ "$1" = --show ]; then show=1; shift; fi
  local name=$1 what=$2 log=$3; shift 3
  : >"$log"
  echo "$name: $what" >&2
  "$@" >"$log" 2>&1 &
  local pid=$! start=$SECONDS last=$SECONDS shown=0 n pct status=0
  # Without job control a background command ignores SIGINT: pass it on.
  trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid"; exit 130' INT TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if [ $show = 1 ]; then
      n=$(wc -l <"$log")
      if [ "$n" -gt "$shown" ]; then
        sed -n "$((shown + 1)),${n}p" "$log"
        shown=$n last=$SECONDS
      fi
    fi
    if [ $((SECONDS - last)) -ge $((show ? 8 : 5)) ]; then
      pct=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -dc '0-9')
      echo "$name: $what: ${pct:+$pct%, }$((SECONDS - start)) s" >&2
      last=$SECONDS
    fi
  done
  wait "$pid" || status=$?
  trap - INT TERM
  if [ $show = 1 ]; then
    sed -n "$((shown + 1)),\$p" "$log"
  elif [ $status -ne 0 ]; then
    echo "$name: $what failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  return $status
}

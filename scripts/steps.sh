# Sourced by the scripts: runs one long step with its output in a log
# file, and says how it is getting on so that no step is silent for more
# than a few seconds.
#
#   step_run [--show] [--note FUNC] [--no-tail] <name> <what> <log> <command...>
#
# Prints "<name>: <what>" first; then, every 7 s or so, how long it has
# been running and how far a build in the log has got (step_percent):
# never 10 s without a line, on a loaded machine too, and not many more
# lines than that. With --show every line of the log is passed through to
# stdout as it comes, and the progress line appears only after 7 s
# without one. With --note,
# FUNC <log> prints the progress line's note instead of the percentage.
# Returns the command's status; on failure, without --show or --no-tail,
# the last 40 lines of the log follow on stderr.

# How far the build in a log has got, in percent, or nothing before the
# first figure. Make prints "[ NN%]" of the target it is building, and
# starts again for each further target of the same command: the figure is
# the highest seen, so that it only rises. Ninja prints "[DONE/TOTAL]" of
# the whole build.
step_percent() {  # step_percent <log>
  awk '
    match($0, /^\[ *[0-9]+%\]/) { v = substr($0, RSTART + 1, RLENGTH - 3) + 0; seen = 1 }
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), n, "/")
      if (n[2] + 0 == 0) next
      v = int(n[1] * 100 / n[2]); seen = 1
    }
    seen && v > top { top = v }
    END { if (seen) print top + 0 "%" }' "$1"
}

step_run() {
  local show=0 note="" tail=1
  while :; do
    case $1 in
      --show) show=1; shift ;;
      --note) note=$2; shift 2 ;;
      --no-tail) tail=0; shift ;;
      *) break ;;
    esac
  done
  local name=$1 what=$2 log=$3; shift 3
  : >"$log"
  echo "$name: $what" >&2
  "$@" >"$log" 2>&1 &
  local pid=$! start=$SECONDS last=$SECONDS shown=0 n info status=0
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
    if [ $((SECONDS - last)) -ge 7 ]; then
      if [ -n "$note" ]; then info=$("$note" "$log"); else info=$(step_percent "$log"); fi
      echo "$name: $what: ${info:+$info, }$((SECONDS - start)) s" >&2
      last=$SECONDS
    fi
  done
  wait "$pid" || status=$?
  trap - INT TERM
  if [ $show = 1 ]; then
    sed -n "$((shown + 1)),\$p" "$log"
  elif [ $status -ne 0 ] && [ $tail = 1 ]; then
    echo "$name: $what failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  return $status
}

# The tests ctest skipped in a build's last run, one line each with the
# reason the test gave (its line that says "skipped", else its last line),
# so that the summary a user reads says why.
ctest_skipped() {  # ctest_skipped <build dir> <ctest output log>
  local name
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$2" 2>/dev/null | while read -r name; do
    awk -v t="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == t { mine = 1; next }
      mine && /^<end of output>$/ { exit }
      mine && out { if (why == "" && tolower($0) ~ /skip/) why = $0; last = $0 }
      mine && /^-+$/ { out = 1 }
      END { r = why != "" ? why : last; sub(/^[Ss][Kk][Ii][Pp][Pp][Ee][Dd]:? */, "", r)
            print "  skipped " t ": " (r != "" ? r : "(it gave no reason)") }' \
      "$1/Testing/Temporary/LastTest.log"
  done
}

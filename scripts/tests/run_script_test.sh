#!/usr/bin/env bash
# Tries scripts/run (what `make run` starts) against a built tree, on the offscreen platform:
#   - Qt is given a private runtime folder (mode 0700): no "XDG_RUNTIME_DIR not set" line;
#   - the demo account and the sandbox's address are shown;
#   - the client stopped with SIGTERM (how one closes it under xvfb-run) ends the run with
#     status 0, without a "Terminated" line, and no sandbox or tail is left behind.
#
#   run_script_test.sh <build tree>
set -euo pipefail
tree=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
run_pid=""
cleanup() {
  if [[ -n "$run_pid" ]]; then
    kill "$run_pid" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- output of scripts/run:"
  cat "$out"
  exit 1
}

env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen BUILD="$tree" \
  "$repo/scripts/run" >"$out" 2>&1 &
run_pid=$!

# The client is started once the sandbox listens.
client=""
for _ in $(seq 300); do
  client=$(pgrep -P "$run_pid" -x kuvo || true)
  [[ -n "$client" ]] && break
  kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before it started the client"
  sleep 0.1
done
[[ -n "$client" ]] || fail "no client after 30 s"
server=$(pgrep -P "$run_pid" -x kuvo-appserver || true)
[[ -n "$server" ]] || fail "no sandbox beside the client"
tail_pid=$(pgrep -P "$run_pid" -x tail || true)
[[ -n "$tail_pid" ]] || fail "the sandbox's output is not followed"

# Wait until the client idles in its event loop: its start-up, where Qt looks for the
# runtime folder, is over.
idle=0
for _ in $(seq 600); do
  if [[ "$(cat "/proc/$client/wchan" 2>/dev/null)" == *poll* ]]; then
    idle=$((idle + 1))
    ((idle >= 5)) && break
  else
    idle=0
  fi
  sleep 0.1
done
((idle >= 5)) || fail "the client did not reach its event loop within 60 s"

kill -TERM "$client"
status=0
wait "$run_pid" || status=$?
run_pid=""

((status == 0)) || fail "scripts/run ended with status $status after the client was stopped"
grep -q "XDG_RUNTIME_DIR" "$out" && fail "Qt found no runtime folder"
grep -q "Terminated" "$out" && fail "the shell reported a stopped process"
grep -q "^demo account: " "$out" || fail "no demo account shown"
grep -q "^listening on http://127.0.0.1:" "$out" || fail "the sandbox address is not shown"
[[ "$(stat -c %a "$tree/run-runtime")" == 700 ]] || fail "the runtime folder is not private"
kill -0 "$server" 2>/dev/null && fail "the sandbox is still running"
kill -0 "$tail_pid" 2>/dev/null && fail "the sandbox's output is still followed"
echo "PASS"

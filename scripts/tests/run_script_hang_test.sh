#!/usr/bin/env bash
# Tries scripts/run's end against a server that does not end on SIGTERM: the run still ends,
# with the client's status, once it has named the server that hangs and where it waits.
# Runs against a tree of stand-in programs, so it needs no build.
#
#   run_script_hang_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
out="$fake/out"
run_pid=""
cleanup() {
  if [[ -n "$run_pid" ]]; then
    pkill -KILL -P "$run_pid" 2>/dev/null || true
    kill -KILL "$run_pid" 2>/dev/null || true
  fi
  rm -rf "$fake"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- output of scripts/run:"
  cat "$out"
  exit 1
}

# stand_in PATH BODY: an executable script at PATH under the fake tree.
stand_in() {
  mkdir -p "$(dirname "$fake/$1")"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$fake/$1"
  chmod +x "$fake/$1"
}
# The sandbox ignores SIGTERM (ignored it stays across exec, so sleep itself ignores it);
# the place fake ends on it; the client ends at once, as if its window were closed.
stand_in testbed/appserver/kuvo-appserver \
  "echo 'listening on http://127.0.0.1:9/'; trap '' TERM; exec sleep 3600"
stand_in testbed/places/kuvo-placefake "echo 'listening on http://127.0.0.1:9/'; exec sleep 3600"
stand_in app/kuvo "exit 0"

env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen BUILD="$fake" \
  "$repo/scripts/run" >"$out" 2>&1 &
run_pid=$!
status=""
while ((SECONDS < 150)); do
  if ! kill -0 "$run_pid" 2>/dev/null || [[ "$(cut -d' ' -f3 "/proc/$run_pid/stat")" == Z ]]; then
    status=0
    wait "$run_pid" || status=$?
    run_pid=""
    break
  fi
  sleep 0.1
done
[[ -n "$status" ]] || fail "scripts/run had not ended within 150 s"
((status == 0)) || fail "scripts/run ended with status $status"
server=$(sed -n 's/^make run: process \([0-9]*\) had not ended 10 s after SIGTERM.*/\1/p' "$out")
[[ -n "$server" ]] || fail "the server that did not end is not named"
grep -q "^== process $server, state .*kuvo-appserver\|^== process $server, state .*sleep 3600" "$out" ||
  fail "the report does not show the server's command"
grep -Eq "^  thread $server [^:]*: waits in " "$out" || fail "the report does not say where it waits"
kill -0 "$server" 2>/dev/null && fail "the server was left running"
echo "PASS"

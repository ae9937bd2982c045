#!/usr/bin/env bash
# Tries scripts/run (what `make run` starts) against a built tree, on the offscreen platform:
#   - Qt is given a private runtime folder (mode 0700): no "XDG_RUNTIME_DIR not set" line;
#   - the demo account and the sandbox's address are shown;
#   - the client stopped with SIGTERM (how one closes it under xvfb-run) ends the run with
#     status 0, without a "Terminated" line, and no sandbox or tail is left behind;
#   - the demo account's chat with the replier is written into the client's store before the
#     client starts (or was, by an earlier run in the same tree);
#   - the printed commands stop the messaging server (hung or taken down as a restart does)
#     and restart it, and make the bot book a demo route again;
#   - PEER=1 starts only a second client, against the running servers, with its own files,
#     the account to use and its window beside the first; without a running sandbox it says
#     so in one line.
# Every wait for a stopped run is bounded: one that does not end fails the test with the
# processes still running and where each of their threads waits (scripts/hang-report).
#
#   run_script_test.sh <build tree>
set -euo pipefail
tree=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
peer_out=$(mktemp)
run_pid=""
peer_pid=""
cleanup() {
  for pid in "$peer_pid" "$run_pid"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$out" "$peer_out"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- output of scripts/run:"
  cat "$out"
  exit 1
}

# step TEXT: where the run has got to, with the seconds since it began, so that a run the
# test's time-out ends still shows how far it came.
step() { echo "[${SECONDS} s] $*"; }
# ended PID: the process has ended (or ended and waits only to be collected).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ "${stat%% *}" == [ZX] ]]
}
# tree_of PID: PID and every process below it.
tree_of() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" || true); do
    tree_of "$child"
  done
}
# wait_for_end PID WHAT: collects PID, a child that was told to stop, into status, giving it
# 60 s; past them the run fails, saying what is still running and where each thread waits.
wait_for_end() {
  local pid=$1 what=$2 report deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)) && ! ended "$pid"; do
    sleep 0.1
  done
  if ! ended "$pid"; then
    report=$("$repo/scripts/hang-report" "$pid" 2>&1)
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(tree_of "$pid") 2>/dev/null || true
    fail "$what had not ended 60 s after its client was stopped; still running:
$report"
  fi
  status=0
  wait "$pid" || status=$?
}

# scripts/run on the offscreen platform, in this environment: "${run_script[@]}" [VAR=VALUE...]
# "$repo/scripts/run". A simple command, so in the background its pid is the script's.
run_script=(env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen
  BUILD="$tree")
# child_of PID NAME: the pid of PID's child called NAME, waiting up to 30 s for it.
child_of() {
  local child=""
  for _ in $(seq 300); do
    child=$(pgrep -P "$1" -x "$2" || true)
    [[ -n "$child" ]] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "$child"
}
# no_sandbox_line: a second client without a running make run refuses in one line.
no_sandbox_line() {
  local said status=0
  said=$(timeout 30 "${run_script[@]}" PEER=1 "$repo/scripts/run" 2>&1) || status=$?
  ((status != 0)) || fail "PEER=1 without a sandbox ended with status 0"
  [[ "$(wc -l <<<"$said")" == 1 && "$said" == *"no sandbox is running"* ]] ||
    fail "PEER=1 without a sandbox said: $said"
}

no_sandbox_line
"${run_script[@]}" "$repo/scripts/run" >"$out" 2>&1 &
run_pid=$!

# The client is started once the sandbox listens.
client=$(child_of "$run_pid" kuvo)
[[ -n "$client" ]] || fail "no client from scripts/run"
step "client $client started"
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
step "client idle in its event loop"

grep -Eq "^seeded the chat with the replier: 63 messages|^the chat with the replier is in the store already" "$out" ||
  fail "the chat with the replier was not seeded"
# The two printed commands work the sandbox's messaging server.
stop_command=$(sed -n 's/^stop the messaging server: //p' "$out")
restart_command=$(sed -n 's/^restart the messaging server: //p' "$out")
[[ "$stop_command" == "kill -USR1 $server" && "$restart_command" == "kill -USR2 $server" ]] ||
  fail "no commands to stop and restart the messaging server"
said_within() { # said_within PATTERN [TIMES]: the line shows TIMES (1) times within 10 s
  for _ in $(seq 100); do
    (($(grep -c "$1" "$out") >= ${2:-1})) && return 0
    sleep 0.1
  done
  return 1
}
$stop_command
said_within "^messaging server stopped" || fail "the stop command did not stop it"
$restart_command
said_within "^messaging server restarted: answering again" || fail "the restart did not restart it"
# The other outage: the server taken down as a restart does, then restarted.
refuse_command=$(sed -n 's/^take the messaging server down, as a restart does (connections closed, new ones refused): //p' "$out")
[[ "$refuse_command" == "kill -URG $server" ]] || fail "no command to take the messaging server down"
$refuse_command
said_within "^messaging server down: " || fail "the command did not take the server down"
$restart_command
said_within "^messaging server restarted: answering again" 2 ||
  fail "the restart did not restart the server taken down"
# The third makes the bot book a demo route again.
rebook_command=$(sed -n 's/^make 顺路小王 book a demo route again: //p' "$out")
[[ "$rebook_command" == "kill -HUP $server" ]] || fail "no command to make the bot book again"
$rebook_command
said_within "^顺路小王 booked the demo account's route " || fail "the rebook command booked nothing"

# A second client joins the running servers with files of its own.
[[ -f "$tree/run-home/sandbox-addresses" ]] || fail "the servers' addresses were not written"
[[ $(stat -c %a "$tree/run-home/sandbox-addresses") == 600 ]] ||
  fail "the servers' addresses are readable by others"
"${run_script[@]}" PEER=1 "$repo/scripts/run" >"$peer_out" 2>&1 &
peer_pid=$!
peer=$(child_of "$peer_pid" kuvo)
[[ -n "$peer" ]] || fail "PEER=1 started no client: $(cat "$peer_out")"
environ() { tr '\0' '\n' <"/proc/$1/environ" | sed -n "s/^$2=//p"; }
[[ "$(environ "$peer" KUVO_HOME)" == "$tree/run-home-peer" ]] || fail "the second client's files"
[[ -n "$(environ "$client" KUVO_QX_NAV_URL)" &&
  "$(environ "$peer" KUVO_QX_NAV_URL)" == "$(environ "$client" KUVO_QX_NAV_URL)" &&
  "$(environ "$peer" KUVO_BASE_URL)" == "$(environ "$client" KUVO_BASE_URL)" ]] ||
  fail "the second client is not pointed at the running servers"
[[ "$(environ "$client" KUVO_WINDOW_PLACE)" == 0/2 && "$(environ "$peer" KUVO_WINDOW_PLACE)" == 1/2 ]] ||
  fail "the two clients' windows are not placed side by side"
[[ -z "$(pgrep -P "$peer_pid" -x kuvo-appserver || true)" ]] || fail "PEER=1 started a sandbox"
grep -q "log in as phone 13800138002, password kuvo2026" "$peer_out" ||
  fail "PEER=1 did not name its account: $(cat "$peer_out")"
step "second client $peer started; stopping it"
kill -TERM "$peer"
wait_for_end "$peer_pid" "PEER=1"
peer_pid=""
((status == 0)) || fail "PEER=1 ended with status $status after its client was stopped"
kill -0 "$server" 2>/dev/null || fail "the second client's end stopped the sandbox"

step "stopping the client"
kill -TERM "$client"
wait_for_end "$run_pid" "scripts/run"
run_pid=""

((status == 0)) || fail "scripts/run ended with status $status after the client was stopped"
grep -q "XDG_RUNTIME_DIR" "$out" && fail "Qt found no runtime folder"
grep -q "Terminated" "$out" && fail "the shell reported a stopped process"
grep -q "^demo account: " "$out" || fail "no demo account shown"
grep -q "^listening on http://127.0.0.1:" "$out" || fail "the sandbox address is not shown"
[[ "$(stat -c %a "$tree/run-runtime")" == 700 ]] || fail "the runtime folder is not private"
kill -0 "$server" 2>/dev/null && fail "the sandbox is still running"
kill -0 "$tail_pid" 2>/dev/null && fail "the sandbox's output is still followed"
[[ -f "$tree/run-home/sandbox-addresses" ]] && fail "the servers' addresses outlive them"
no_sandbox_line
echo "PASS"

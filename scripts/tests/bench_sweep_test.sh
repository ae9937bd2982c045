#!/usr/bin/env bash
# Tries bench/sweep's verdicts on a tree of stand-in benches, so it needs no bench build: a
# bench passes only when it exits 0 and prints every figure it holds within its target, and
# no held figure that its list leaves out, within its time bound. And bench/refusals': a bench
# with a server passes only when it fails, within its bound, against each of the server's
# refusals (its requests refused, no answer, the login refused, the connection refused).
#
#   bench_sweep_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# One stand-in bench: prints $tree/figures and exits with $tree/status.
mkdir -p "$tree/bench/demo"
printf '#!/usr/bin/env bash\ncat "%s/figures"\nexit "$(cat "%s/status")"\n' "$tree" "$tree" \
  >"$tree/bench/demo/demo_bench"
chmod +x "$tree/bench/demo/demo_bench"
printf '# a comment of two words\ndemo_bench ratio_1cpu\ndemo_bench stall_ms\n' >"$tree/held"
export KUVO_BENCH_HELD_FIGURES="$tree/held"

failed=0
# expect STATUS NAME EXIT FIGURES...: the sweep's status when demo_bench exits with EXIT and
# prints the figure lines given.
expect() {
  local want=$1 name=$2 exit=$3
  shift 3
  printf '%s\n' "$@" >"$tree/figures"
  echo "$exit" >"$tree/status"
  local got=0
  "$repo/bench/sweep" "$tree" demo_bench >"$tree/out" 2>&1 || got=$?
  if [[ $got -ne $want ]]; then
    echo "FAIL: $name: sweep status $got, expected $want; it printed:"
    cat "$tree/out"
    failed=1
  else
    echo "ok: $name"
  fi
}

expect 0 "every held figure within its target" 0 \
  "time_us 12.0 -" "ratio_1cpu 1.1 <=1.3" "ratio_2cpu 1.5 info" "stall_ms 3 <50"
expect 1 "a held figure outside its target" 0 "ratio_1cpu 1.4 <=1.3" "stall_ms 3 <50"
expect 1 "a held figure left out" 0 "time_us 12.0 -" "ratio_1cpu 1.1 <=1.3"
expect 1 "a held figure printed for information" 0 "ratio_1cpu 1.1 info" "stall_ms 3 <50"
expect 1 "a held figure not computed" 0 "ratio_1cpu nan <=1.3" "stall_ms 3 <50"
expect 1 "a figure with a target not in the list" 0 \
  "ratio_1cpu 1.1 <=1.3" "stall_ms 3 <50" "other_ratio 1.0 <=2"
expect 1 "every figure printed, the work failed" 1 "ratio_1cpu 1.1 <=1.3" "stall_ms 3 <50"
expect 1 "no figure" 0

# Run whole, the sweep fails for a bench the list names that the tree does not hold.
printf 'demo_bench ratio_1cpu\nmissing_bench ratio\n' >"$tree/held"
printf '%s\n' "ratio_1cpu 1.1 <=1.3" >"$tree/figures"
echo 0 >"$tree/status"
got=0
"$repo/bench/sweep" "$tree" >"$tree/out" 2>&1 || got=$?
if [[ $got -ne 1 ]] || ! grep -q "missing_bench: not built" "$tree/out"; then
  echo "FAIL: a listed bench not in the tree: sweep status $got; it printed:"
  cat "$tree/out"
  failed=1
else
  echo "ok: a listed bench not in the tree"
fi

# A bench that never ends is stopped at the sweep's bound, and fails.
printf 'demo_bench ratio_1cpu\n' >"$tree/held"
printf '#!/usr/bin/env bash\nexec sleep 30\n' >"$tree/bench/demo/demo_bench"
got=0
KUVO_BENCH_TIMEOUT=1 "$repo/bench/sweep" "$tree" demo_bench >"$tree/out" 2>&1 || got=$?
if [[ $got -ne 1 ]] || ! grep -q "demo_bench: ran past 1 s" "$tree/out"; then
  echo "FAIL: a bench that never ends: sweep status $got; it printed:"
  cat "$tree/out"
  failed=1
else
  echo "ok: a bench that never ends"
fi

# bench/refusals runs a bench with a QMTP server once per refusal; the stand-in notes each
# refusal it is run against and does there what $tree/refuse-<refusal> says: "pass" (exits 0
# with a figure), "hang", or by default fails.
mkdir -p "$tree/bench/stack"
cat >"$tree/bench/stack/stack_bench" <<STANDIN
#!/usr/bin/env bash
echo "\${KUVO_BENCH_REFUSE:-}" >>"$tree/seen"
case "\$(cat "$tree/refuse-\${KUVO_BENCH_REFUSE:-none}" 2>/dev/null)" in
pass) echo "rtt_p50_ratio_1cpu 1.0 <=2"; exit 0 ;;
hang) exec sleep 30 ;;
*) echo "bench failed: refused" >&2; exit 1 ;;
esac
STANDIN
chmod +x "$tree/bench/stack/stack_bench"
# refusals STATUS NAME [REFUSAL=WHAT...]: bench/refusals' status when the stand-in does WHAT
# against each REFUSAL given and fails against the others; it must have been run against each
# refusal, and each REFUSAL given must be named among the failures.
refusals() {
  local want=$1 name=$2
  shift 2
  rm -f "$tree"/refuse-* "$tree/seen"
  local case
  for case in "$@"; do
    echo "${case#*=}" >"$tree/refuse-${case%%=*}"
  done
  local got=0
  KUVO_BENCH_TIMEOUT=1 "$repo/bench/refusals" "$tree" stack_bench >"$tree/out" 2>&1 || got=$?
  local seen named=1
  seen=$(sort "$tree/seen" 2>/dev/null | tr '\n' ' ')
  for case in "$@"; do
    grep -q "stack_bench (${case%%=*})" "$tree/out" || named=0
  done
  if [[ $got -ne $want ]] || [[ "$seen" != "answers connection login requests " ]] ||
    [[ $named -ne 1 ]]; then
    echo "FAIL: refusals, $name: status $got, expected $want; run against: $seen; it printed:"
    cat "$tree/out"
    failed=1
  else
    echo "ok: refusals, $name"
  fi
}
refusals 0 "fails against every refusal"
refusals 1 "passes against a server that never answers, a refused connection or refused \
requests, never ends against a refused login" answers=pass connection=pass requests=pass \
  login=hang
exit $failed

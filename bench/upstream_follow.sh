#!/usr/bin/env bash
# A followed game's draws to the draw stream's subscribers (GET /api/v1/stream), beside a
# simulated draw's fan-out in the same run, so the figures compare on a shared, noisy machine
# (bench/upstream_follow.cpp does each run: it starts the service, serves the feeds and holds
# the subscribers):
#   - the baseline: pk10-service on SQLite simulating a draw every INTERVAL (5) seconds on a
#     calendar that draws around the clock, SUBSCRIBERS (10,000) subscribers, PERIODS (20)
#     draws: figures from each draw's commit to the store (its write to the write-ahead log,
#     by inotify: a simulated draw has no finer publish instant);
#   - the same service, same calendar, following two public result feeds ("--upstream
#     rows:URL" twice, quorum 2) that the bench serves on loopback; each feed has a period from
#     a delay of its own after it falls due, 0 to LAG (1,000) ms, drawn for each period, and
#     notes when it first served it in a reply (its first report; the later feed's is the
#     quorum). Publication is the service's log line "published period P" (read through a pipe
#     as it is written, after the commit and before the event is queued); subscribers are timed
#     from the quorum, and from the commit like the baseline.
# Ends with a table, the ratios to the simulated draw and the targets: the last of the
# subscribers has a draw at most 1 s after the quorum (p99 over the periods: with 20 periods,
# the worst), the median from the earlier feed's first report to publication at most 2 s,
# none lost. ROUNDS (2) runs both that many times, alternately, for the drift of a shared
# machine. Environment besides: SUBSCRIBERS, INTERVAL (must divide a day), PERIODS, LAG (ms),
# THREADS (the service's I/O threads: the cores). Stops everything it started.
# Usage: bench/upstream_follow.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
subscribers="${SUBSCRIBERS:-10000}"
interval="${INTERVAL:-5}"
periods="${PERIODS:-20}"
lag="${LAG:-1000}"
rounds="${ROUNDS:-2}"
threads="${THREADS:-$(nproc)}"
service="$build/server/pk10-service"
bench="$build/bench/pk10-upstream-follow"
for tool in "$service" "$bench"; do
  [ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
done

# Every subscriber is a descriptor in the client and one in the service (a child of the client:
# it inherits the limit).
source "$top/bench/descriptor_limit.sh"
pk10_raise_descriptor_limit $((2 * subscribers + 4096)) $((subscribers + 1024)) || exit 1

work="$(mktemp -d)"
# Every run starts the same program, even while the build is remade meanwhile.
cp "$service" "$work/pk10-service"
service="$work/pk10-service"
cleanup() {
  # The bench stops its service; one left by a bench that was killed is stopped here.
  local pid_file pid
  for pid_file in "$work"/*/service.pid; do
    [ -f "$pid_file" ] || continue
    pid="$(cat "$pid_file")"
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# One run of the bench, bounded; its figures line, or a line saying it failed.
run_bench() {
  local name="$1" out
  shift
  out="$(timeout $((periods * interval + 180)) "$bench" "$service" "$work/$name" \
    --subscribers "$subscribers" --interval "$interval" --periods "$periods" \
    --threads "$threads" "$@" 2>"$work/$name.err")" || true
  if [ -z "$out" ]; then
    out="failed: $(tail -1 "$work/$name.err")"
  fi
  echo "$out"
}
# The value of key $2 in a figures line $1 ("-" when absent).
field() {
  echo "$1" | tr ' ' '\n' | awk -F= -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) print "-" }'
}
# $1 divided by $2, two decimals; "-" when either is missing.
divide() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}

echo "== $(nproc) cores; $subscribers subscribers; a draw every ${interval}s, $periods measured;" \
  "the service on $threads I/O thread(s); feeds have each period 0-$lag ms after it is due;" \
  "$rounds round(s), each the simulated draw then the followed one"

simulated=()
following=()
for ((r = 1; r <= rounds; r++)); do
  simulated[r]="$(run_bench "simulate-$r" --simulate)"
  echo "simulated #$r:  ${simulated[r]}"
  following[r]="$(run_bench "follow-$r" --lag "$lag")"
  echo "following #$r:  ${following[r]}"
done

echo
echo "the draw to $subscribers subscribers, ms (last: the last subscriber's event, p50/p99/max over"
echo "the $periods periods; sub: each subscriber's, over every event; cpu: the service's, us per"
echo "event delivered from the commit to the last one; client: the client's CPU share meanwhile)"
printf "%-28s %8s %6s %8s %7s %7s %7s %7s %6s %6s\n" "" received lost "last p50" p99 max \
  "sub p50" p99 cpu client
row() {
  local label="$1" line="$2" key="$3"
  printf "%-28s %8s %6s %8s %7s %7s %7s %7s %6s %6s\n" "$label" "$(field "$line" received)" \
    "$(field "$line" lost)" "$(field "$line" "${key}_p50_ms")" "$(field "$line" "${key}_p99_ms")" \
    "$(field "$line" "${key}_max_ms")" "$(field "$line" sub_p50_ms)" \
    "$(field "$line" sub_p99_ms)" "$(field "$line" cpu_service_us_per_sub)" \
    "$(field "$line" client_busy_pct)"
}
for ((r = 1; r <= rounds; r++)); do
  row "simulated #$r, from commit" "${simulated[r]}" last
  row "following #$r, from quorum" "${following[r]}" last
  printf "%-28s %8s %6s %8s %7s %7s\n" "following #$r, from commit" "" "" \
    "$(field "${following[r]}" fanout_p50_ms)" "$(field "${following[r]}" fanout_p99_ms)" \
    "$(field "${following[r]}" fanout_max_ms)"
done
echo
echo "following: to publication (the service's log line \"published period P\"), ms over the periods"
printf "%-34s %7s %7s %7s\n" "" p50 p99 max
timing() {
  printf "%-34s %7s %7s %7s\n" "$1" "$(field "$2" "${3}_p50_ms")" "$(field "$2" "${3}_p99_ms")" \
    "$(field "$2" "${3}_max_ms")"
}
for ((r = 1; r <= rounds; r++)); do
  timing "first report -> published #$r" "${following[r]}" report
  timing "quorum -> published #$r" "${following[r]}" quorum_pub
  timing "due -> published #$r" "${following[r]}" due_pub
  timing "a feed has it -> serves it #$r" "${following[r]}" poll
  echo "  (#$r: the log line $(field "${following[r]}" log_after_commit_p50_ms) ms after the" \
    "commit, median; simulated: due -> commit $(field "${simulated[r]}" due_pub_p50_ms) ms)"
done
echo
echo "ratios to the simulated draw of the same round (from its commit)     p50     p99"
ratio() {
  printf "%-64s %6s %7s\n" "$1" \
    "$(divide "$(field "$2" "${4}_p50_ms")" "$(field "$3" last_p50_ms)")" \
    "$(divide "$(field "$2" "${4}_p99_ms")" "$(field "$3" last_p99_ms)")"
}
for ((r = 1; r <= rounds; r++)); do
  ratio "#$r following, quorum -> last subscriber" "${following[r]}" "${simulated[r]}" last
  ratio "#$r following, commit -> last subscriber" "${following[r]}" "${simulated[r]}" fanout
  printf "%-64s %6s\n" "#$r service cpu per event delivered" \
    "$(divide "$(field "${following[r]}" cpu_service_us_per_sub)" \
      "$(field "${simulated[r]}" cpu_service_us_per_sub)")"
done
echo
for ((r = 1; r <= rounds; r++)); do
  for name in simulate follow; do
    echo "per period, $([ "$name" = simulate ] && echo simulated || echo following) #$r" \
      "(ms after the period was due):"
    grep '^period ' "$work/$name-$r.err" | sed 's/^period \([0-9]*\) (ms after due):/  \1:/' || true
  done
done
echo
# The targets, on every round's figures.
for ((r = 1; r <= rounds; r++)); do
  awk -v r="$r" -v p99="$(field "${following[r]}" last_p99_ms)" \
    -v median="$(field "${following[r]}" report_p50_ms)" \
    -v lost="$(field "${following[r]}" lost)" -v n="$subscribers" 'BEGIN {
      printf "#%d quorum -> last of %d subscribers, p99 <= 1000 ms: %s (%s ms)\n", r, n,
        (p99 != "-" && p99 + 0 <= 1000) ? "yes" : "NO", p99
      printf "#%d first report -> published, median <= 2000 ms: %s (%s ms)\n", r,
        (median != "-" && median + 0 <= 2000) ? "yes" : "NO", median
      printf "#%d none lost: %s\n", r, (lost == "0") ? "yes" : "NO"
    }'
done

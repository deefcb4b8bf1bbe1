#!/usr/bin/env bash
# Peak memory of `pk10-plan draws` against a hostile stand-in service on loopback: a deflate
# bomb (2 MB inflating to 2 GB) and a plain 400 MB reply, announced or not. Give another pk10-plan
# to compare.
#   bench/reply_limits.sh [PK10_PLAN=build/cli/pk10-plan]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
plan="${1:-$top/build/cli/pk10-plan}"
measure() {
  local mode="$1" size="$2" out
  out="$(mktemp)"
  python3 "$top/bench/hostile_service.py" "$mode" "$size" >"$out" &
  local pid=$!
  while [ ! -s "$out" ]; do sleep 0.2; done
  local port
  port="$(head -1 "$out")"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v "$plan" draws --service "http://127.0.0.1:$port/appinit.php" \
    >/dev/null 2>"$out.time" || true
  end=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf '%-6s %5s MB: peak %s KB, %.1f s; %s\n' "$mode" "$size" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out.time")" \
    "$(echo "$end - $start" | bc)" "$(head -1 "$out.time")"
  rm -f "$out" "$out.time"
}
measure bomb 2048
measure plain 400
measure unsized 400

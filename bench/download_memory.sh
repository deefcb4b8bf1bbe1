#!/usr/bin/env bash
# Memory of pk10-service while many programs download an update at once: the service is given
# a 13 MiB update, DOWNLOADS curl processes fetch it together (rate-limited, so they overlap for
# their whole length), and the service's VmRSS is sampled throughout. Prints the RSS before,
# the peak while they download, the growth (target: at most 32 MiB) and whether every download
# came whole. Not run by the tests.
# Environment: PK10_BUILD_DIR (default build), DOWNLOADS (200), SIZE_MB (13), RATE (each
# client's curl --limit-rate: 1M), TIME_LIMIT (seconds for the whole run: 180).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PK10_BUILD_DIR:-$top/build}"
downloads="${DOWNLOADS:-200}"
size_mb="${SIZE_MB:-13}"
rate="${RATE:-1M}"
time_limit="${TIME_LIMIT:-180}"
target_mib=32

command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK10_BUILD_GUI=OFF
fi
cmake --build "$build" --target pk10-service

work="$(mktemp -d)"
service_pid=""
curl_pids=()
cleanup() {
  local pid
  for pid in "${curl_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${curl_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Random bytes: nothing along the way can make the file smaller than it is.
mkdir -p "$work/updates"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$work/updates/pk10-update.exe"
size="$(stat -c %s "$work/updates/pk10-update.exe")"

"$build/server/pk10-service" --db "$work/draws.sqlite" --updates "$work/updates" \
  --port 0 --init-port 0 --ports-file "$work/ports" 2>/dev/null &
service_pid=$!
# The service reports the ports the kernel gave it once it listens.
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
draw_port="$(awk '$1 == "draw" { print $2 }' "$work/ports")"
init_port="$(awk '$1 == "init" { print $2 }' "$work/ports")"
[ -n "$draw_port" ] || { echo "pk10-service did not start" >&2; exit 1; }
url="http://127.0.0.1:$draw_port/download/pk10-update.exe"
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$draw_port/newphase.php" >/dev/null && break
  sleep 0.1
done
# One download first, so what any first request sets up is in the figure before.
curl -sf -o /dev/null "$url"
sleep 0.5

# VmRSS of a process in KiB.
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
# Connections established to the draw port.
established() { ss -Htn state established "( sport = :$draw_port )" | wc -l; }

rss_before="$(rss_kib "$service_pid")"
echo "== $downloads concurrent downloads of a $size-byte update, each at most $rate/s (curl --limit-rate)"
for i in $(seq "$downloads"); do
  curl -s --limit-rate "$rate" --max-time "$time_limit" -o /dev/null \
    -w '%{http_code} %{size_download}\n' "$url" > "$work/curl.$i" &
  curl_pids+=($!)
done

peak=$rss_before
peak_connections=0
deadline=$((SECONDS + time_limit))
running=$downloads
while [ "$running" -gt 0 ] && [ "$SECONDS" -lt "$deadline" ]; do
  now="$(rss_kib "$service_pid")"
  [ "$now" -gt "$peak" ] && peak=$now
  open="$(established)"
  [ "$open" -gt "$peak_connections" ] && peak_connections=$open
  running=0
  for pid in "${curl_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && running=$((running + 1))
  done
  sleep 0.05
done
for pid in "${curl_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
curl_pids=()
rss_after="$(rss_kib "$service_pid")"
hwm="$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")"

whole=0
for i in $(seq "$downloads"); do
  [ "$(cat "$work/curl.$i" 2>/dev/null)" = "200 $size" ] && whole=$((whole + 1))
done
growth=$((peak - rss_before))
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
echo "downloads whole: $whole of $downloads; at most $peak_connections connections open at once"
echo "service RSS: before $(mib "$rss_before"), peak during $(mib "$peak"), after $(mib "$rss_after") (VmHWM $(mib "$hwm"))"
verdict="within"
[ "$growth" -gt $((target_mib * 1024)) ] && verdict="OVER"
echo "growth at the peak: $(mib "$growth") ($verdict the target of $target_mib MiB)"
[ "$whole" -eq "$downloads" ]

#!/usr/bin/env bash
# The draw stream's fan-out (GET /api/v1/stream) against nginx's own pub/sub module nchan, all in
# one run so the figures compare on a shared, noisy machine:
#   - nchan: nginx with nchan (THREADS workers, as many as the service's I/O threads, the
#     cores by default, as nginx's "auto"), SUBSCRIBERS (10,000) EventSource subscribers, a
#     warm-up POST to its publisher location, then the measured one; figures from the POST, and
#     the workers' memory per subscriber (VmRSS delta / N);
#   - one pk10-service on SQLite simulating a draw every INTERVAL (10) seconds, SUBSCRIBERS
#     subscribers, the next draw: figures from the draw's commit to the store (the last write
#     to its write-ahead log before the event reaches anyone, seen by inotify: the service
#     logs no finer publish instant, and drawn_at is a whole second it lags by up to one), and
#     its memory per subscriber;
#   - a cluster of 2 replicas on PostgreSQL behind nginx (scripts/cluster.sh), SUBSCRIBERS
#     subscribers through the front, the next draw: figures from its commit (PostgreSQL's WAL
#     write, by inotify), the replicas' memory per subscriber;
#   - a herd of HERD (5,000) subscribers released at once with Last-Event-ID five draws back,
#     on the one service and through the front: each must get the five missed draws in order;
#     served, lost and the time to serve the herd (from the release to the fifth event).
# "spread" is each arrival minus the first one: the fan-out alone, measured alike for all; "cpu"
# the server's CPU (all its processes or threads) from the publish instant to the last arrival,
# per subscriber: the least noisy figure on a shared machine.
# Ends with a table, the ratios to nchan and the targets: p99 no worse than nchan's, memory per
# subscriber at most 10 KB, none lost. Runs as root (PostgreSQL as the user "postgres"); stops
# everything it started.
# Usage: bench/stream_fanout.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
subscribers="${SUBSCRIBERS:-10000}"
herd_size="${HERD:-5000}"
interval="${INTERVAL:-10}"
threads="${THREADS:-$(nproc)}"
service="$build/server/pk10-service"
fanout="$build/bench/pk10-stream-fanout"
nchan_module=/usr/lib/nginx/modules/ngx_nchan_module.so
for tool in "$service" "$fanout"; do
  [ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
done
# nchan comes as Debian's libnginx-mod-nchan, built for the "nginx" package's binary.
if [ ! -f "$nchan_module" ]; then
  # shellcheck disable=SC1091
  source "$top/scripts/deps.sh"
  pk10_install_deps
fi

# Every subscriber is a descriptor in the client and one in the server, two in a proxying nginx
# (whose workers share them).
source "$top/bench/descriptor_limit.sh"
files=$((2 * subscribers + 4096))
pk10_raise_descriptor_limit "$files" $((subscribers + 1024)) || exit 1
if below "$(ulimit -n)" "$files"; then files="$(ulimit -n)"; fi

work="$(mktemp -d)"
chmod o+x "$work"  # PostgreSQL runs as another user when this runs as root
single_pid=""
cleanup() {
  if [ -f "$work/nchan/nginx.pid" ]; then
    kill -TERM "$(cat "$work/nchan/nginx.pid")" 2>/dev/null || true
  fi
  if [ -n "$single_pid" ]; then
    kill "$single_pid" 2>/dev/null || true
    wait "$single_pid" 2>/dev/null || true
  fi
  "$top/scripts/cluster.sh" stop --dir "$work/cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
children() { pgrep -P "$1" | paste -sd,; }
# A metric of the service at admin port $1, as an integer.
metric() {
  curl -s --max-time 2 "http://127.0.0.1:$1/metrics" | awk -v name="$2" '$1 == name { printf "%d", $2 }'
}
# Waits (up to an interval and a bit) until the service at admin port $1 has published a new
# draw, so the next one is a whole interval away: the subscribers connect in between.
wait_fresh_draw() {
  local before now i
  before="$(metric "$1" pk10_newest_period)"
  for ((i = 0; i < (interval + 5) * 20; i++)); do
    now="$(metric "$1" pk10_newest_period)"
    [ -n "$now" ] && [ "$now" != "$before" ] && return 0
    sleep 0.05
  done
  echo "no new draw within $((interval + 5)) s" >&2
  return 1
}
# Waits until no stream is open on the service at admin port $1 (the last run's subscribers).
wait_streams_closed() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(metric "$1" pk10_streams_open)" = 0 ] && return 0
    sleep 0.1
  done
}
# One run of the client, bounded; its figures line, or a line saying it failed.
run_fanout() {
  local out
  out="$(timeout 300 "$fanout" "$@" 2>"$work/fanout.err")" || true
  if [ -z "$out" ]; then
    out="failed: $(tail -1 "$work/fanout.err")"
  fi
  echo "$out"
}
# The value of key $2 in a figures line $1 ("-" when absent).
field() {
  echo "$1" | tr ' ' '\n' | awk -F= -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) print "-" }'
}

echo "== $(nproc) cores; $subscribers subscribers, herd $herd_size; nginx and the service on" \
  "$threads worker(s)/thread(s); a draw every ${interval}s"

# -- nchan --------------------------------------------------------------------------------------
mkdir -p "$work/nchan"
nchan_port="$(free_port)"
cat >"$work/nchan/nginx.conf" <<CONF
load_module $nchan_module;
# As many workers as the service has I/O threads; each subscriber lands on one (reuseport), the
# publish reaches the others through nchan's shared memory.
worker_processes $threads;
worker_rlimit_nofile $files;
pid $work/nchan/nginx.pid;
error_log $work/nchan/error.log;
events { worker_connections $((subscribers + herd_size + 1024)); }
http {
  access_log off;
  client_body_temp_path $work/nchan/body;
  proxy_temp_path $work/nchan/proxy;
  fastcgi_temp_path $work/nchan/fastcgi;
  uwsgi_temp_path $work/nchan/uwsgi;
  scgi_temp_path $work/nchan/scgi;
  server {
    listen 127.0.0.1:$nchan_port backlog=4096 reuseport;
    location = /pub {
      nchan_publisher;
      nchan_channel_id draws;
    }
    location = /sub {
      nchan_subscriber eventsource;
      nchan_channel_id draws;
      nchan_subscriber_first_message newest;
    }
  }
}
CONF
nginx -p "$work/nchan" -c "$work/nchan/nginx.conf" -e "$work/nchan/error.log"
for _ in $(seq 50); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nchan_port/pub")" != 000 ] && break
  sleep 0.1
done
nchan_master="$(cat "$work/nchan/nginx.pid")"
# A warm-up message first: the service sends each new subscriber the newest draw, so the draw
# measured is each connection's second message; nchan's measured message is its second too.
nchan="$(run_fanout 127.0.0.1 "$nchan_port" /sub "$subscribers" --post /pub --warm-up \
  --rss "nginx=$(children "$nchan_master")" --wait 30)"
echo "nchan:                 $nchan"
kill -TERM "$nchan_master"
for _ in $(seq 50); do kill -0 "$nchan_master" 2>/dev/null || break; sleep 0.1; done
rm -f "$work/nchan/nginx.pid"

# -- one service, SQLite -------------------------------------------------------------------------
mkdir -p "$work/single"
"$service" --simulate --interval "$interval" --db "$work/single/draws.sqlite" --port 0 \
  --init-port 0 --admin-port 0 --ports-file "$work/single/ports" --updates "$work/single/updates" \
  --max-connections $((subscribers + herd_size + 1000)) --max-streams $((subscribers + herd_size)) \
  --threads "$threads" --quiet 2>"$work/single.log" &
single_pid=$!
for _ in $(seq 100); do [ -s "$work/single/ports" ] && break; sleep 0.1; done
draw_port="$(awk '$1 == "draw" { print $2 }' "$work/single/ports")"
admin_port="$(awk '$1 == "admin" { print $2 }' "$work/single/ports")"
for _ in $(seq 50); do [ -e "$work/single/draws.sqlite-wal" ] && break; sleep 0.1; done
wait_fresh_draw "$admin_port"
single="$(run_fanout 127.0.0.1 "$draw_port" /api/v1/stream "$subscribers" \
  --watch "$work/single/draws.sqlite-wal" --due-lag --rss "service=$single_pid" \
  --wait $((interval + 15)))"
echo "service, SQLite:       $single"
wait_streams_closed "$admin_port"
newest="$(metric "$admin_port" pk10_newest_period)"
single_herd="$(run_fanout 127.0.0.1 "$draw_port" /api/v1/stream "$herd_size" --herd \
  --rss "service=$single_pid" --last-event-id $((newest - 5)) --events 5 \
  --expect-after $((newest - 5)) --wait 60)"
echo "herd, one service:     $single_herd"
kill "$single_pid"
wait "$single_pid" 2>/dev/null || true
single_pid=""

# -- 2 replicas on PostgreSQL behind nginx ------------------------------------------------------
front="$(free_port)"
front_init="$(free_port)"
PK10_SERVICE="$service" PK10_BUILD_DIR="$build" "$top/scripts/cluster.sh" start \
  --dir "$work/cluster" --replicas 2 --port "$front" --init-port "$front_init" \
  --interval "$interval" --max-connections $((2 * (subscribers + herd_size) + 1000)) \
  >/dev/null 2>"$work/cluster-start.log" || { cat "$work/cluster-start.log" >&2; exit 1; }
replicas="$(cat "$work/cluster"/replica-*.pid | paste -sd,)"
replica_admin="$(cat "$work/cluster/replica-1.admin-port")"
front_master="$(cat "$work/cluster/nginx.pid")"
wait_fresh_draw "$replica_admin"
# Several source addresses: the client's connections and nginx's to the replicas share the
# loopback's ephemeral ports. The draw's commit is PostgreSQL's write to its WAL; its NOTIFY,
# which the other replica acts on, is reported beside it.
cluster="$(run_fanout 127.0.0.1 "$front" /api/v1/stream "$subscribers" --sources 4 \
  --watch "$work/cluster/pg/pg_wal" --notify "$(cat "$work/cluster/db-uri")" --due-lag \
  --rss "replicas=$replicas" --rss "front=$(children "$front_master")" \
  --wait $((interval + 15)))"
echo "front, 2 replicas:     $cluster"
for admin in "$work/cluster"/replica-*.admin-port; do wait_streams_closed "$(cat "$admin")"; done
newest="$(metric "$replica_admin" pk10_newest_period)"
cluster_herd="$(run_fanout 127.0.0.1 "$front" /api/v1/stream "$herd_size" --herd --sources 4 \
  --rss "replicas=$replicas" --last-event-id $((newest - 5)) --events 5 \
  --expect-after $((newest - 5)) --wait 60)"
echo "herd, through front:   $cluster_herd"

# -- the table ----------------------------------------------------------------------------------
# $1 divided by $2, two decimals; "-" when either is missing.
divide() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}
kb() { awk -v b="$1" 'BEGIN { if (b == "-") print "-"; else printf "%.1f KB", b / 1024 }'; }
row() {
  local label="$1" line="$2" who="$3"
  printf "%-22s %8s %5s %7s %8s %8s %8s %8s %7s %9s %8s %5s\n" "$label" \
    "$(field "$line" received)" "$(field "$line" lost)" "$(field "$line" first_ms)" \
    "$(field "$line" p50_ms)" "$(field "$line" p99_ms)" "$(field "$line" max_ms)" \
    "$(field "$line" spread_p99_ms)" "$(field "$line" "cpu_${who}_us_per_sub")" \
    "$(kb "$(field "$line" "rss_${who}_bytes_per_sub")")" "$(field "$line" due_lag_ms)" \
    "$(field "$line" client_busy_pct)"
}
echo
echo "fan-out of one event to $subscribers subscribers (times in ms; cpu: the server's, us per"
echo "subscriber from the publish instant to the last arrival; first: publish to first arrival;"
echo "spread: p99 of the arrivals after the first; due lag: publish after the second it fell due;"
echo "client: the client's CPU share meanwhile)"
printf "%-22s %8s %5s %7s %8s %8s %8s %8s %7s %9s %8s %5s\n" "" received lost first p50 p99 max \
  spread cpu mem/sub "due lag" client
row "nchan (from POST)" "$nchan" nginx
row "service (from commit)" "$single" service
row "front (from commit)" "$cluster" replicas
echo "  (the front's nginx besides: cpu $(field "$cluster" cpu_front_us_per_sub) us," \
  "$(kb "$(field "$cluster" rss_front_bytes_per_sub)") per subscriber)"
echo
echo "ratios to nchan           p99  spread p99    cpu/sub   mem/sub"
ratios() {
  local label="$1" line="$2" who="$3"
  printf "%-22s %6s %11s %10s %9s\n" "$label" \
    "$(divide "$(field "$line" p99_ms)" "$(field "$nchan" p99_ms)")" \
    "$(divide "$(field "$line" spread_p99_ms)" "$(field "$nchan" spread_p99_ms)")" \
    "$(divide "$(field "$line" "cpu_${who}_us_per_sub")" "$(field "$nchan" cpu_nginx_us_per_sub)")" \
    "$(divide "$(field "$line" "rss_${who}_bytes_per_sub")" "$(field "$nchan" rss_nginx_bytes_per_sub)")"
}
ratios "service, SQLite" "$single" service
ratios "front, 2 replicas" "$cluster" replicas
echo
echo "herd of $herd_size subscribers at once, Last-Event-ID five draws back (ms from the release"
echo "to the fifth event; cpu: the service's, us per subscriber)"
printf "%-22s %8s %5s %8s %8s %10s %7s\n" "" served lost p50 p99 "served in" cpu
herd_row() {
  local label="$1" line="$2" who="$3"
  printf "%-22s %8s %5s %8s %8s %10s %7s\n" "$label" "$(field "$line" received)" \
    "$(field "$line" lost)" "$(field "$line" p50_ms)" "$(field "$line" p99_ms)" \
    "$(field "$line" max_ms)" "$(field "$line" "cpu_${who}_us_per_sub")"
}
herd_row "one service" "$single_herd" service
herd_row "through the front" "$cluster_herd" replicas
echo
# The targets, for the service alone and through the front.
target() {
  local label="$1" line="$2" who="$3"
  awk -v name="$label" -v p99="$(field "$line" p99_ms)" -v base="$(field "$nchan" p99_ms)" \
    -v bytes="$(field "$line" "rss_${who}_bytes_per_sub")" -v lost="$(field "$line" lost)" \
    'BEGIN {
      printf "%-22s p99 <= nchan: %s   mem/sub <= 10 KB: %s   none lost: %s\n", name,
        (p99 != "-" && base != "-" && p99 + 0 <= base + 0) ? "yes" : "NO",
        (bytes != "-" && bytes + 0 <= 10240) ? "yes" : "NO", (lost == "0") ? "yes" : "NO"
    }'
}
target "service, SQLite" "$single" service
target "front, 2 replicas" "$cluster" replicas
printf "%-22s none lost: %s\n" "herd, one service" \
  "$([ "$(field "$single_herd" lost)" = 0 ] && echo yes || echo NO)"
printf "%-22s none lost: %s\n" "herd, front" \
  "$([ "$(field "$cluster_herd" lost)" = 0 ] && echo yes || echo NO)"

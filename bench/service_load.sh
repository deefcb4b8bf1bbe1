#!/usr/bin/env bash
# Load figures of pk10-service against nginx on the same machine, in the same run:
#   - GET /newphase.php with 32 and with 1,000 kept-alive connections (wrk --latency) against
#     nginx serving a static file of the same size: requests/s, p99, time-outs;
#   - full "newestdraw" calls/s (call key + encrypted call, bench/service_load.cpp: event-driven
#     like wrk, a fresh call key and encryption per call) and the CPU time per call of the
#     service and of the load client, which share the machine's cores;
#   - a herd of 5,000 clients released at one instant, each a full call on new connections
#     (nginx: two GETs on new connections), with the kernel's listen-queue overflows;
#   - GET p99 while 1,000 slow clients send a request head one line every 2 s;
#   - RSS while 10,000 idle connections are held.
# Targets: newphase >= 0.9x nginx requests/s, p99 <= 2x nginx, 0 time-outs; full calls
# >= 0.5x nginx (two requests against its one: parity per request); herd all served, 0 overflows; GET p99 <= 10 ms beside the slow clients.
# Not run by the tests. Environment: PK10_BUILD_DIR (default build), SECONDS_EACH (3), ROUNDS
# (GET and full-call runs, each after its own nginx run, for medians on a noisy machine: 5),
# LOAD_CONNECTIONS (32, as wrk's for the nginx baseline), LOAD_LOOPS (the load client's event
# loops: 2, as wrk's threads for the nginx baseline), HERD (5000), SLOW (1000), IDLE (10000),
# PORT_BASE (nginx's port: 19400; the service takes ports the kernel picks), SECTIONS (the
# parts to run, any of "get full herd slow idle"; default all).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PK10_BUILD_DIR:-$top/build}"
seconds="${SECONDS_EACH:-3}"
rounds="${ROUNDS:-5}"
load_connections="${LOAD_CONNECTIONS:-32}"
load_loops="${LOAD_LOOPS:-2}"
herd_size="${HERD:-5000}"
slow_count="${SLOW:-1000}"
idle_count="${IDLE:-10000}"
port_base="${PORT_BASE:-19400}"
sections=" ${SECTIONS:-get full herd slow idle} "
wanted() { [[ "$sections" == *" $1 "* ]]; }
nginx_port=$port_base

# 10,000 idle connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)"

# wrk and nginx come from Debian; installed only when missing.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK10_BUILD_GUI=OFF
fi
cmake --build "$build" --target pk10-service pk10-service-load pk10-connection-load

work="$(mktemp -d)"
service_pid=""
nginx_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/server/pk10-service" --db "$work/draws.sqlite" --updates "$work/updates" \
  --port 0 --init-port 0 --ports-file "$work/ports" 2>/dev/null &
service_pid=$!
# The service reports the ports the kernel gave it once it listens.
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
draw_port="$(awk '$1 == "draw" { print $2 }' "$work/ports")"
init_port="$(awk '$1 == "init" { print $2 }' "$work/ports")"
[ -n "$draw_port" ] || { echo "pk10-service did not start" >&2; exit 1; }
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$draw_port/newphase.php" >/dev/null && break
  sleep 0.1
done
period="$(curl -sf "http://127.0.0.1:$draw_port/newphase.php")"

# nginx serves a file of the same size as the newphase body, with the same listen backlog.
mkdir -p "$work/www"
printf '%s' "$period" > "$work/www/newphase.txt"
# nginx's workers run as another user: they must be able to read the file, or every answer
# is a 403 that wrk counts as a request.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/newphase.txt"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
worker_rlimit_nofile 20000;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 20000; }
http {
  access_log off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  default_type text/plain;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

service_url="http://127.0.0.1:$draw_port/newphase.php"
nginx_url="http://127.0.0.1:$nginx_port/newphase.txt"
load_tool="$build/bench/pk10-connection-load"

# "requests/s p99-ms timeouts" from one wrk run.
wrk_run() {
  wrk -t2 -c"$1" -d"${seconds}s" --timeout 2s --latency "$2" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
                     if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Socket errors/ { for (i = 1; i <= NF; i++) if ($i == "timeout") t = $(i + 1) + 0 }
    /Non-2xx/ { bad = $NF }
    END { printf "%d %.2f %d%s\n", rps, p99, t, (bad ? " NON-2XX " bad : "") }'
}
# CPU seconds (user + system) the process has used.
cpu_seconds() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat"; }
# The same for a process and its children (nginx and its workers).
cpu_seconds_tree() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total="$(awk -v t="$total" '{ printf "%.2f", t + ($14 + $15) / 100 }' "/proc/$pid/stat")"
  done
  echo "$total"
}
# Resident memory of a process and its children, in MiB.
rss_mib() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$pid/status")))
  done
  echo $((total / 1024))
}
# The middle of the numbers given (the lower middle of an even count), to 3 decimals.
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
overflows() { nstat -az TcpExtListenOverflows | awk '/TcpExtListenOverflows/ {print $2}'; }

if wanted get; then
echo "== GET, kept-alive connections (wrk ${seconds}s, --latency): requests/s p99-ms time-outs; $rounds rounds of nginx then pk10-service"
for c in 32 1000; do
  rps_ratios=()
  p99_ratios=()
  timeouts=0
  for round in $(seq "$rounds"); do
    o0="$(overflows)"; n0="$(cpu_seconds_tree "$nginx_pid")"
    n="$(wrk_run "$c" "$nginx_url")"
    o1="$(overflows)"; n1="$(cpu_seconds_tree "$nginx_pid")"; s0="$(cpu_seconds "$service_pid")"
    s="$(wrk_run "$c" "$service_url")"
    o2="$(overflows)"; s1="$(cpu_seconds "$service_pid")"
    awk -v n="$n" -v s="$s" -v a="$n0" -v b="$n1" -v c="$s0" -v d="$s1" -v t="$seconds" \
      -v k="$c" -v r="$round" -v on="$((o1 - o0))" -v os="$((o2 - o1))" 'BEGIN {
      split(n, x, " "); split(s, y, " ");
      printf "c=%d round %d: nginx %s | pk10-service %s | CPU per GET %.1f / %.1f us | listen-queue overflows %d / %d\n",
        k, r, n, s, (b - a) * 1e6 / (x[1] * t), (d - c) * 1e6 / (y[1] * t), on, os }'
    rps_ratios+=("$(awk -v n="$n" -v s="$s" 'BEGIN { split(n, a, " "); split(s, b, " "); printf "%.3f", b[1] / a[1] }')")
    p99_ratios+=("$(awk -v n="$n" -v s="$s" 'BEGIN { split(n, a, " "); split(s, b, " "); printf "%.3f", (a[2] > 0 ? b[2] / a[2] : 0) }')")
    timeouts=$((timeouts + $(echo "$s" | cut -d' ' -f3)))
  done
  echo "c=$c median ratio: requests/s $(median "${rps_ratios[@]}")x nginx (target >= 0.9), p99 $(median "${p99_ratios[@]}")x nginx (target <= 2), time-outs $timeouts"
done
fi
if wanted full; then
echo "== Full newestdraw calls ($load_connections kept-alive connections, $load_loops load loop(s), ${seconds}s), $rounds rounds, each after an nginx GET run"
ratios=()
for round in $(seq "$rounds"); do
  n0="$(cpu_seconds_tree "$nginx_pid")"
  nginx_rps="$(wrk_run 32 "$nginx_url" | cut -d' ' -f1)"
  nginx_cpu="$(awk -v a="$n0" -v b="$(cpu_seconds_tree "$nginx_pid")" -v r="$nginx_rps" \
    -v t="$seconds" 'BEGIN { printf "%.1f", (b - a) * 1e6 / (r * t) }')"
  cpu_before="$(cpu_seconds "$service_pid")"
  full="$("$build/bench/pk10-service-load" "http://127.0.0.1:$init_port/appinit.php" \
    "$load_connections" "$seconds" keepalive "$load_loops")"
  cpu_after="$(cpu_seconds "$service_pid")"
  ratios+=("$(awk -v n="$nginx_rps" -v f="$full" 'BEGIN { split(f, x, " "); printf "%.3f", x[2] / n }')")
  awk -v n="$nginx_rps" -v f="$full" -v b="$cpu_before" -v a="$cpu_after" -v t="$seconds" \
    -v c="$nginx_cpu" -v r="$round" 'BEGIN {
    split(f, x, " "); calls = x[2] * t;
    printf "round %d: nginx GET %d/s (%s us CPU each); full calls %d/s, failures %d: %.3fx nginx; CPU per full call: service %.1f us, load client %s us\n",
      r, n, c, x[2], x[4], x[2] / n, (a - b) * 1e6 / calls, x[6] }'
done
echo "full calls / nginx GET (c=32), median of $rounds rounds: $(median "${ratios[@]}") (target >= 0.5)"
fi

if wanted herd; then
echo "== Herd: $herd_size clients released at one instant, new connections"
before="$(overflows)"
echo "nginx, two GETs each:        $("$load_tool" herd 127.0.0.1 "$nginx_port" "$herd_size" get /newphase.txt || true)"
middle="$(overflows)"
echo "pk10-service, two GETs each: $("$load_tool" herd 127.0.0.1 "$draw_port" "$herd_size" get /newphase.php || true)"
echo "pk10-service, full calls:    $("$load_tool" herd 127.0.0.1 "$init_port" "$herd_size" full /appinit.php || true)"
after="$(overflows)"
echo "listen-queue overflows: nginx $((middle - before)), pk10-service $((after - middle))"
fi

if wanted slow; then
echo "== While $slow_count slow clients send a head line every 2 s"
echo "   (200 ordinary GETs one after another on new connections; then wrk, 32 connections)"
for target in nginx service; do
  port=$nginx_port; url=$nginx_url; path=/newphase.txt
  if [ "$target" = service ]; then port=$draw_port; url=$service_url; path=/newphase.php; fi
  "$load_tool" slow 127.0.0.1 "$port" "$slow_count" 8 > "$work/slow.out" &
  slow_pid=$!
  sleep 1.5
  echo "$target GETs: $("$load_tool" probe 127.0.0.1 "$port" 200 "$path" || true)"
  echo "$target wrk:  $(wrk_run 32 "$url") (requests/s p99-ms time-outs)"
  wait "$slow_pid" || true
  echo "$target slow clients: $(cat "$work/slow.out")"
done
fi

if wanted idle; then
echo "== RSS holding $idle_count idle connections (MiB: before, holding)"
for target in nginx service; do
  port=$nginx_port; pid=$nginx_pid
  if [ "$target" = service ]; then port=$draw_port; pid=$service_pid; fi
  rss_before="$(rss_mib "$pid")"
  rm -f "$work/idle.out"
  "$load_tool" idle 127.0.0.1 "$port" "$idle_count" 6 > "$work/idle.out" &
  idle_pid=$!
  for _ in $(seq 100); do
    grep -q holding "$work/idle.out" 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.5
  echo "$target: $rss_before $(rss_mib "$pid") ($(head -1 "$work/idle.out"))"
  wait "$idle_pid" || true
done
fi

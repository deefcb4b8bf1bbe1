#!/usr/bin/env bash
# The figures of docs/scaling.md, all in one run so they compare:
#   - full "newestdraw" calls (call key + encrypted call) on one service with SQLite: the
#     baseline, calls/s and service CPU per call;
#   - the same on a cluster of REPLICAS (3) on PostgreSQL: straight at one replica, and through
#     nginx: calls/s, CPU per call of the replicas, PostgreSQL and nginx, and PostgreSQL's
#     transactions per 10,000 calls;
#   - a herd of HERD (5,000) clients released at once, each a full call on new connections (what
#     every program does when a draw comes), on the one service and through the front;
#   - a herd of POLL_HERD (2,000) programs' polls (GET /newphase.php, then a full call, on one
#     kept-alive connection) through the plain front and through a second cluster's TLS front
#     (a throw-away CA and certificate for 127.0.0.1, TLS_KEY ec (P-256) or rsa (2048)), twice:
#     the programs' first poll (full handshakes), then the next draw's (sessions resumed):
#     nginx CPU per poll, TLS handshakes per poll, p99 latency and failures.
# Bounded: each load runs SECONDS (default 4); stops everything it started.
# Usage: bench/cluster_load.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
seconds="${SECONDS_PER_RUN:-4}"
threads="${LOAD_THREADS:-8}"
herd_size="${HERD:-5000}"
poll_herd="${POLL_HERD:-2000}"
tls_key="${TLS_KEY:-ec}"
replicas="${REPLICAS:-3}"
service="$build/server/pk10-service"
load="$build/bench/pk10-service-load"
herd_tool="$build/bench/pk10-connection-load"
for tool in "$service" "$load" "$herd_tool"; do
  [ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
done

work="$(mktemp -d)"
chmod o+x "$work"  # PostgreSQL runs as another user when this runs as root
single_pid=""
cleanup() {
  [ -n "$single_pid" ] && kill "$single_pid" 2>/dev/null && wait "$single_pid" 2>/dev/null
  "$top/scripts/cluster.sh" stop --dir "$work/cluster" >/dev/null 2>&1 || true
  "$top/scripts/cluster.sh" stop --dir "$work/tls-cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
cpu_seconds() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat"; }
# CPU seconds of processes and their children; $1 is one PID or several joined by ",".
cpu_seconds_tree() {
  local total=0 pid root
  for root in ${1//,/ }; do
  for pid in "$root" $(pgrep -P "$root" || true); do
    total="$(awk -v t="$total" '{ printf "%.2f", t + ($14 + $15) / 100 }' "/proc/$pid/stat" 2>/dev/null || echo "$total")"
  done
  done
  echo "$total"
}
# "calls/s N failures N" and the CPU per call of the given process trees, in microseconds.
measure() {
  local url="$1" label="$2"
  shift 2
  local before=() after=() pid out i
  for pid in "$@"; do before+=("$(cpu_seconds_tree "$pid")"); done
  out="$("$load" "$url" "$threads" "$seconds" keepalive)"
  for pid in "$@"; do after+=("$(cpu_seconds_tree "$pid")"); done
  local rate
  rate="$(echo "$out" | awk '{ print $2 }')"
  printf "%-28s %s" "$label" "$out"
  for ((i = 0; i < $#; i++)); do
    awk -v a="${after[$i]}" -v b="${before[$i]}" -v r="$rate" -v t="$seconds" -v n="$((i + 1))" \
      'BEGIN { printf "  cpu%d/call %.0f us", n, (a - b) * 1e6 / (r * t) }'
  done
  echo
}

echo "== $(nproc) cores, $threads load threads, ${seconds}s per run"
"$service" --db "$work/single/draws.sqlite" --port 0 --init-port 0 \
  --ports-file "$work/single/ports" --updates "$work/single/updates" --quiet \
  2>"$work/single.log" &
single_pid=$!
# The service reports the ports the kernel gave it once it listens.
for _ in $(seq 100); do [ -s "$work/single/ports" ] && break; sleep 0.1; done
draw_port="$(awk '$1 == "draw" { print $2 }' "$work/single/ports")"
init_port="$(awk '$1 == "init" { print $2 }' "$work/single/ports")"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$draw_port/" && break; sleep 0.1; done
measure "http://127.0.0.1:$init_port/appinit.php" "one service, SQLite:" "$single_pid"
echo "herd of $herd_size full calls, one service: $("$herd_tool" herd 127.0.0.1 "$init_port" \
  "$herd_size" full /appinit.php || true)"
kill "$single_pid"
wait "$single_pid" 2>/dev/null || true
single_pid=""

front="$(free_port)"
front_init="$(free_port)"
PK10_SERVICE="$service" "$top/scripts/cluster.sh" start --dir "$work/cluster" --replicas "$replicas" --port "$front" \
  --init-port "$front_init" >/dev/null
all_replicas="$(cat "$work/cluster"/replica-*.pid | paste -sd,)"
replica_init="$(awk '$1 == "init" { print $2 }' "$work/cluster/replica-1.ports")"
postmaster="$(head -1 "$work/cluster/pg/postmaster.pid")"
nginx="$(cat "$work/cluster/nginx.pid")"
pg_port="$(cat "$work/cluster/pg-port")"
transactions() {
  PGPASSFILE="$work/cluster/pgpass" psql -h 127.0.0.1 -p "$pg_port" -U pk10 -d pk10 -tAc \
    "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'pk10'"
}
# measure, then PostgreSQL's transactions per 10,000 of its calls (every replica's, and the
# statistics query's own).
measure_with_store() {
  local x0 x1 out rate
  x0="$(transactions)"
  out="$(measure "$@")"
  x1="$(transactions)"
  rate="$(echo "$out" | sed 's/.*calls\/s \([0-9]*\).*/\1/')"
  echo "$out  PostgreSQL transactions/10,000 calls $(awk -v x="$((x1 - x0))" -v r="$rate" \
    -v t="$seconds" 'BEGIN { printf "%.0f", x * 10000 / (r * t) }')"
}
echo "($replicas replicas; cpu1 = the replicas, cpu2 = PostgreSQL, cpu3 = nginx)"
measure_with_store "http://127.0.0.1:$replica_init/appinit.php" "one replica, PostgreSQL:" \
  "$all_replicas" "$postmaster"
measure_with_store "http://127.0.0.1:$front_init/appinit.php" "the same through nginx:" \
  "$all_replicas" "$postmaster" "$nginx"
# The newest-period GET every program sends when its countdown runs out (wrk, kept alive).
before=("$(cpu_seconds_tree "$all_replicas")" "$(cpu_seconds_tree "$nginx")")
rate="$(wrk -t2 -c32 -d"${seconds}s" "http://127.0.0.1:$front/newphase.php" |
  awk '/Requests\/sec/ { printf "%d", $2 }')"
after=("$(cpu_seconds_tree "$all_replicas")" "$(cpu_seconds_tree "$nginx")")
awk -v r="$rate" -v t="$seconds" -v a0="${before[0]}" -v a1="${after[0]}" -v b0="${before[1]}" \
  -v b1="${after[1]}" 'BEGIN { printf "%-28s GETs/s %d  cpu1/GET %.0f us  cpu3/GET %.0f us\n",
  "newphase GET through nginx:", r, (a1 - a0) * 1e6 / (r * t), (b1 - b0) * 1e6 / (r * t) }'
echo "herd of $herd_size full calls, through the front: $("$herd_tool" herd 127.0.0.1 \
  "$front_init" "$herd_size" full /appinit.php || true)"

# A throw-away CA and a certificate for 127.0.0.1 signed by it, for a second cluster whose front
# speaks TLS; the plain cluster above stays up, so both herds run in this one run.
tls="$work/tls"
mkdir -p "$tls"
case "$tls_key" in
  ec) key_options=(-newkey ec -pkeyopt ec_paramgen_curve:P-256) ;;
  rsa) key_options=(-newkey rsa:2048) ;;
  *) echo "TLS_KEY is ec or rsa" >&2; exit 2 ;;
esac
openssl req -x509 "${key_options[@]}" -nodes -days 1 -subj "/CN=pk10 bench CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req "${key_options[@]}" -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" \
  -out "$tls/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$tls/server.ext"
openssl x509 -req -days 1 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
  -CAcreateserial -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
tls_front="$(free_port)"
tls_front_init="$(free_port)"
PK10_SERVICE="$service" "$top/scripts/cluster.sh" start --dir "$work/tls-cluster" --replicas "$replicas" \
  --port "$tls_front" --init-port "$tls_front_init" --tls-cert "$tls/server.pem" \
  --tls-key "$tls/server.key" --public-host 127.0.0.1 >/dev/null
tls_nginx="$(cat "$work/tls-cluster/nginx.pid")"

# The herd of polls twice on one front (the tool keeps each program's TLS session between its
# rounds); around each round, nginx's CPU from /proc. $1 label, $2 nginx PID, $3 port, the rest
# the tool's scheme arguments.
herd_polls() {
  local label="$1" pid="$2" port="$3" line cpu0=0 cpu1 tool to from
  shift 3
  rm -f "$work/poll-in" "$work/poll-out"
  mkfifo "$work/poll-in" "$work/poll-out"
  "$herd_tool" herd-poll 127.0.0.1 "$port" "$poll_herd" "$@" 2 --step <"$work/poll-in" \
    >"$work/poll-out" &
  tool=$!
  exec {to}>"$work/poll-in" {from}<"$work/poll-out"
  while read -r line <&"$from"; do
    case "$line" in
      ready*)
        cpu0="$(cpu_seconds_tree "$pid")"
        echo go >&"$to"
        ;;
      round*)
        cpu1="$(cpu_seconds_tree "$pid")"
        echo "$line" | awk -v label="$label" -v a="$cpu1" -v b="$cpu0" '{
          served = $4 > 0 ? $4 : 1
          printf "%-26s round %d: served %d failed %d p99 %s ms  nginx cpu/poll %.0f us" \
            "  TLS handshakes/poll full %.2f resumed %.2f%s\n", label, $2, $4, $6, $11,
            (a - b) * 1e6 / served, $14 / served, $16 / served,
            (index($0, "first failure") ? ", " substr($0, index($0, "first failure")) : "")
        }'
        ;;
      *) echo "$line" ;;
    esac
  done
  exec {to}>&- {from}<&-
  wait "$tool" || true
}
echo "herd of $poll_herd programs' polls (round 1 the first poll, round 2 the next draw's):"
herd_polls "plain front:" "$nginx" "$front" http
herd_polls "TLS front ($tls_key):" "$tls_nginx" "$tls_front" https "$tls/ca.pem"

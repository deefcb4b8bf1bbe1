#!/usr/bin/env bash
# pk10-service on several replicas sharing one PostgreSQL store, nginx in front.
#
#   scripts/cluster.sh start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]
#   scripts/cluster.sh stop --dir DIR
#
# start: PostgreSQL with its data folder in DIR/pg (run as the unprivileged user "postgres"
# when started as root), N replicas on free loopback ports sharing DIR/secret, nginx on P
# (draws) and Q (init) with kept-alive upstream connections and a failed replica taken out.
# Each replica's PID goes to DIR/replica-K.pid, its ports to DIR/replica-K.ports; the store's
# URI to DIR/db-uri. Returns once the front answers. stop: stops all of it.
# Installs the packages it needs and builds pk10-service when missing. PK10_SERVICE (the
# binary) and PK10_BUILD_DIR (where it is built) may be set;
# PK10_CLUSTER_THROWAWAY=1 (tests) skips PostgreSQL's disk flushes.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  echo "usage: $0 start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]" >&2
  echo "       $0 stop --dir DIR" >&2
  exit 2
}

[ $# -ge 1 ] || usage
action="$1"
shift
dir="" replicas=3 port=19200 init_port=19300 interval=300
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --replicas) replicas="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --init-port) init_port="$2"; shift 2 ;;
    --interval) interval="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$dir" ] || usage
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# PostgreSQL refuses to run as root: as root it runs as "postgres".
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 seconds for an HTTP answer from $1 (while process $3, if given, lives).
wait_http() {
  local url="$1" seconds="$2" pid="${3:-}" i
  for ((i = 0; i < seconds * 10; i++)); do
    if curl -s -o /dev/null --max-time 1 "$url"; then
      return 0
    fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

stop_pid_file() {
  local file="$1" pid i
  [ -f "$file" ] || return 0
  pid="$(cat "$file")"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

stop_all() {
  local f pids=() i
  # The replicas stop together: each lets its replies in hand go out first.
  for f in "$dir"/replica-*.pid; do
    [ -e "$f" ] && pids+=("$(cat "$f")")
  done
  for i in "${pids[@]}"; do kill -TERM "$i" 2>/dev/null || true; done
  for f in "$dir"/replica-*.pid; do
    [ -e "$f" ] && stop_pid_file "$f"
  done
  stop_pid_file "$dir/nginx.pid"
  if [ -f "$dir/pg/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$dir/pg" -m fast -w stop >/dev/null 2>&1 || true
  fi
}

start_postgres() {
  mkdir -p "$dir/pg" "$dir/pg-socket"
  if [ "$(id -u)" -eq 0 ]; then
    # The data folder belongs to the user PostgreSQL runs as; it must reach it.
    chown postgres: "$dir/pg" "$dir/pg-socket"
    chmod o+x "$dir"
    if ! runuser -u postgres -- test -x "$dir/pg"; then
      echo "the user postgres cannot reach $dir: every folder above it must be searchable" >&2
      return 1
    fi
  fi
  chmod 700 "$dir/pg"
  local throwaway=() options=""
  if [ "${PK10_CLUSTER_THROWAWAY:-0}" = 1 ]; then
    throwaway=(--no-sync)
    options="-c fsync=off"
  fi
  if [ ! -f "$dir/pg/PG_VERSION" ]; then
    as_pg "$pg_bin/initdb" -D "$dir/pg" -U pk10 --auth=trust -E UTF8 --locale=C.UTF-8 "${throwaway[@]}" \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  local pg_port
  pg_port="$(free_port)"
  echo "$pg_port" >"$dir/pg-port"
  as_pg "$pg_bin/pg_ctl" -D "$dir/pg" -l "$dir/pg-socket/postgresql.log" -w -t 30 \
    -o "-p $pg_port -k $dir/pg-socket -c listen_addresses=127.0.0.1 -c max_connections=200 -c tcp_keepalives_idle=5 -c tcp_keepalives_interval=2 -c tcp_keepalives_count=3 $options" \
    start >/dev/null
  if ! as_pg "$pg_bin/psql" -h 127.0.0.1 -p "$pg_port" -U pk10 -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname = 'pk10'" | grep -q 1; then
    as_pg "$pg_bin/psql" -h 127.0.0.1 -p "$pg_port" -U pk10 -d postgres -qc \
      "CREATE DATABASE pk10" >/dev/null
  fi
  echo "postgresql://pk10@127.0.0.1:$pg_port/pk10" >"$dir/db-uri"
}

start_replica() {
  local k="$1" service="$2" draw init
  draw="$(free_port)"
  init="$(free_port)"
  echo "$draw $init" >"$dir/replica-$k.ports"
  setsid "$service" --db "$(cat "$dir/db-uri")" --port "$draw" --init-port "$init" \
    --public-port "$port" --interval "$interval" --secret-file "$dir/secret" \
    --updates "$dir/updates" --quiet </dev/null >>"$dir/replica-$k.log" 2>&1 &
  echo $! >"$dir/replica-$k.pid"
}

write_nginx_conf() {
  local draw_servers="" init_servers="" k ports
  for ((k = 1; k <= replicas; k++)); do
    read -r -a ports <"$dir/replica-$k.ports"
    # One failed attempt takes a replica out for two seconds; it is tried again after.
    draw_servers+="    server 127.0.0.1:${ports[0]} max_fails=1 fail_timeout=2s;"$'\n'
    init_servers+="    server 127.0.0.1:${ports[1]} max_fails=1 fail_timeout=2s;"$'\n'
  done
  mkdir -p "$dir/nginx-tmp"
  chmod 777 "$dir/nginx-tmp"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/nginx-tmp/body;
  proxy_temp_path $dir/nginx-tmp/proxy;
  fastcgi_temp_path $dir/nginx-tmp/fastcgi;
  uwsgi_temp_path $dir/nginx-tmp/uwsgi;
  scgi_temp_path $dir/nginx-tmp/scgi;
  upstream pk10_draw {
$draw_servers    keepalive 64;
  }
  upstream pk10_init {
$init_servers    keepalive 64;
  }
  # A request that could not reach a replica goes to the next; one a replica has taken is
  # never sent twice (a call key opens once).
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_set_header Host \$host;
  proxy_connect_timeout 1s;
  proxy_next_upstream error timeout;
  proxy_next_upstream_tries 3;
  server {
    listen 127.0.0.1:$port backlog=4096;
    location / { proxy_pass http://pk10_draw; }
  }
  server {
    listen 127.0.0.1:$init_port backlog=4096;
    location / { proxy_pass http://pk10_init; }
  }
}
CONF
}

case "$action" in
  stop)
    stop_all
    ;;
  start)
    build="${PK10_BUILD_DIR:-$top/build}"
    service="${PK10_SERVICE:-$build/server/pk10-service}"
    # On a fresh machine: the packages (PostgreSQL and nginx among them), then the service.
    source "$top/scripts/deps.sh"
    pk10_install_deps
    if [ ! -x "$service" ] && [ -z "${PK10_SERVICE:-}" ]; then
      cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build "$build" --target pk10-service
    fi
    [ -x "$service" ] || { echo "no pk10-service at $service" >&2; exit 1; }
    if [ -f "$dir/nginx.pid" ] && kill -0 "$(cat "$dir/nginx.pid")" 2>/dev/null; then
      echo "a cluster already runs in $dir: stop it first" >&2
      exit 1
    fi
    trap 'echo "cluster: start failed; see the logs in $dir" >&2; stop_all' ERR
    start_postgres
    if [ ! -s "$dir/secret" ]; then
      head -c 32 /dev/urandom >"$dir/secret"
      chmod 600 "$dir/secret"
    fi
    mkdir -p "$dir/updates"
    for ((k = 1; k <= replicas; k++)); do
      start_replica "$k" "$service"
    done
    for ((k = 1; k <= replicas; k++)); do
      read -r -a ports <"$dir/replica-$k.ports"
      wait_http "http://127.0.0.1:${ports[0]}/newphase.php" 30 "$(cat "$dir/replica-$k.pid")" ||
        { echo "replica $k did not answer; see $dir/replica-$k.log" >&2; false; }
    done
    write_nginx_conf
    "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" 2>>"$dir/nginx-error.log"
    wait_http "http://127.0.0.1:$port/newphase.php" 30 ||
      { echo "nginx did not answer; see $dir/nginx-error.log" >&2; false; }
    wait_http "http://127.0.0.1:$init_port/" 30
    trap - ERR
    echo "cluster: front on http://127.0.0.1:$port/ and http://127.0.0.1:$init_port/appinit.php," \
      "$replicas replicas, store $(cat "$dir/db-uri")"
    ;;
  *)
    usage
    ;;
esac

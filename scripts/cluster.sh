#!/usr/bin/env bash
# pk10-service on several replicas sharing one PostgreSQL store, nginx in front.
#
#   scripts/cluster.sh start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]
#                            [--max-connections C] [--max-body-bytes B]
#                            [--tls-cert FILE --tls-key FILE [--public-host NAME]]
#   scripts/cluster.sh stop --dir DIR
#   scripts/cluster.sh stop-store --dir DIR     (PostgreSQL only: the replicas go on)
#   scripts/cluster.sh start-store --dir DIR
#   scripts/cluster.sh restart-replica --dir DIR --replica K   (on its ports, as started)
#
# start: PostgreSQL with its data folder in DIR/pg (run as the unprivileged user "postgres"
# when started as root), N replicas rK on free loopback ports, nginx on P (draws) and Q (init)
# with kept-alive upstream connections and a failed replica taken out. A call key opens only at
# the replica that issued it: its cookie begins with the replica's name, and nginx sends a
# request carrying it to that replica (to another when it is down, which refuses the key, and
# the program's next call takes a new one). nginx is sized for C clients per port (each proxied
# request takes two connections) and refuses a body over B bytes with the service's own "1010"
# envelope. With a certificate and its key, nginx serves both front ports over TLS (1.2 and 1.3
# only) and "init" hands out https://NAME:P/ (NAME: --public-host, default 127.0.0.1).
# PostgreSQL takes passwords only (scram-sha-256), each generated here and readable by its owner
# only: the bootstrap superuser "postgres" (DIR/pg-admin-password, DIR/pg-admin-pass) sets up the
# role "pk10", which owns the database "pk10" and nothing more (no superuser, no roles, no
# databases); the replicas log in as pk10 with the password in DIR/pgpass, named in the store's
# URI (DIR/db-uri), so it never shows on a command line. Each replica binds ports the
# kernel picks and reports them, so two starts cannot race for one. Each replica's PID goes to
# DIR/replica-K.pid; its ports to DIR/replica-K.ports, which it writes itself once it listens
# (--ports-file: "draw P", "init Q" and "admin R" lines); its admin port (/healthz, /metrics, on
# loopback) also to DIR/replica-K.admin-port. Returns once the front answers. stop: stops all of
# it.
# Installs the packages it needs and builds pk10-service when missing. PK10_SERVICE (the
# binary) and PK10_BUILD_DIR (where it is built) may be set;
# PK10_CLUSTER_THROWAWAY=1 (tests) skips PostgreSQL's disk flushes.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  echo "usage: $0 start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]" >&2
  echo "                 [--max-connections C] [--max-body-bytes B]" >&2
  echo "                 [--tls-cert FILE --tls-key FILE [--public-host NAME]]" >&2
  echo "       $0 stop|stop-store|start-store --dir DIR" >&2
  echo "       $0 restart-replica --dir DIR --replica K" >&2
  exit 2
}

[ $# -ge 1 ] || usage
action="$1"
shift
dir="" replicas=3 port=19200 init_port=19300 interval=300 max_connections=10000
max_body_bytes=65536 replica="" tls_cert="" tls_key="" public_host=127.0.0.1
while [ $# -gt 0 ]; do
  case "$1" in
    --tls-cert) tls_cert="$(realpath "$2")"; shift 2 ;;
    --tls-key) tls_key="$(realpath "$2")"; shift 2 ;;
    --public-host) public_host="$2"; shift 2 ;;
    --replica) replica="$2"; shift 2 ;;
    --max-connections) max_connections="$2"; shift 2 ;;
    --max-body-bytes) max_body_bytes="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --replicas) replicas="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --init-port) init_port="$2"; shift 2 ;;
    --interval) interval="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$dir" ] || usage
if [ -n "$tls_cert$tls_key" ] && { [ ! -r "$tls_cert" ] || [ ! -r "$tls_key" ]; }; then
  echo "--tls-cert and --tls-key go together, each a readable PEM file" >&2
  exit 2
fi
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
    # Only that something answers: the certificate is the client's to check.
    if curl -sk -o /dev/null --max-time 1 "$url"; then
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
    # Every connection gives the password, as in a deployment.
    (umask 077 && head -c 30 /dev/urandom | base64 | tr -d '/+=\n' >"$dir/pg-admin-password")
    (umask 077 && printf '127.0.0.1:*:*:postgres:%s\n' "$(cat "$dir/pg-admin-password")" \
      >"$dir/pg-admin-pass")
    (umask 077 && head -c 30 /dev/urandom | base64 | tr -d '/+=\n' >"$dir/pg-password")
    (umask 077 && printf '127.0.0.1:*:*:pk10:%s\n' "$(cat "$dir/pg-password")" >"$dir/pgpass")
    # initdb runs as the user PostgreSQL runs as: it reads a copy of its own, removed after.
    local pwfile="$dir/pg-socket/initdb-password"
    (umask 077 && cp "$dir/pg-admin-password" "$pwfile")
    [ "$(id -u)" -ne 0 ] || chown postgres: "$pwfile"
    if ! as_pg "$pg_bin/initdb" -D "$dir/pg" -U postgres --auth=scram-sha-256 --pwfile="$pwfile" \
      -E UTF8 --locale=C.UTF-8 "${throwaway[@]}" >"$dir/initdb.log" 2>&1; then
      rm -f "$pwfile"
      cat "$dir/initdb.log" >&2
      return 1
    fi
    rm -f "$pwfile"
  fi
  local pg_port attempt
  # A restarted store keeps its port, so the replicas find it again; a new one takes a free
  # port, and another if something took that one before PostgreSQL bound it.
  for attempt in 1 2 3 4 5; do
    if [ -s "$dir/pg-port" ]; then
      pg_port="$(cat "$dir/pg-port")"
    else
      pg_port="$(free_port)"
    fi
    if as_pg "$pg_bin/pg_ctl" -D "$dir/pg" -l "$dir/pg-socket/postgresql.log" -w -t 30 \
      -o "-p $pg_port -k $dir/pg-socket -c listen_addresses=127.0.0.1 -c max_connections=200 -c tcp_keepalives_idle=5 -c tcp_keepalives_interval=2 -c tcp_keepalives_count=3 $options" \
      start >/dev/null; then
      break
    fi
    if [ -s "$dir/pg-port" ] || [ "$attempt" -eq 5 ]; then
      return 1
    fi
  done
  echo "$pg_port" >"$dir/pg-port"
  local admin=(psql -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres -v ON_ERROR_STOP=1)
  if ! PGPASSFILE="$dir/pg-admin-pass" "${admin[@]}" -tAc \
    "SELECT 1 FROM pg_roles WHERE rolname = 'pk10'" | grep -q 1; then
    # The password goes in on standard input, never on a command line (it is letters and
    # digits only).
    PGPASSFILE="$dir/pg-admin-pass" "${admin[@]}" -q >/dev/null <<SQL
CREATE ROLE pk10 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION
  PASSWORD '$(cat "$dir/pg-password")';
CREATE DATABASE pk10 OWNER pk10;
REVOKE ALL ON DATABASE pk10 FROM PUBLIC;
SQL
  fi
  (umask 077 && echo "postgresql://pk10@127.0.0.1:$pg_port/pk10?passfile=$dir/pgpass" >"$dir/db-uri")
}

# The port named $2 ("draw", "init", "admin") in the ports file $1, 0 without one.
port_of() {
  awk -v name="$2" '$1 == name { port = $2 } END { print port + 0 }' "$1" 2>/dev/null || echo 0
}

# Starts replica K; a replica started before keeps its ports, which nginx knows. A new one binds
# ports the kernel picks, which it writes to its ports file once it listens.
start_replica() {
  local k="$1" service="$2" draw=0 init=0 admin=0 ports
  ports="$dir/replica-$k.ports"
  if [ -s "$ports" ]; then
    draw="$(port_of "$ports" draw)"
    init="$(port_of "$ports" init)"
    admin="$(port_of "$ports" admin)"
  fi
  # wait_replica waits for the file the new process writes.
  rm -f "$ports"
  touch "$dir/replica-$k.log"
  setsid "$service" --db "$(cat "$dir/db-uri")" --port "$draw" --init-port "$init" \
    --public-port "$port" --public-host "$public_host" ${tls_cert:+--public-scheme https} \
    --interval "$interval" --replica-id "r$k" --admin-port "$admin" \
    --max-connections "$max_connections" --max-body-bytes "$max_body_bytes" \
    --updates "$dir/updates" --ports-file "$ports" --quiet </dev/null \
    >>"$dir/replica-$k.log" 2>&1 &
  echo $! >"$dir/replica-$k.pid"
}

# Upstream groups: one of all replicas for requests without a call key, and one per replica
# for requests carrying a key it issued, the others standing by for when it is down.
upstreams() {
  local name="$1" which="$2" k j port
  echo "  upstream ${name} {"
  for ((k = 1; k <= replicas; k++)); do
    port="$(port_of "$dir/replica-$k.ports" "$which")"
    # One failed attempt takes a replica out for two seconds; it is tried again after.
    echo "    server 127.0.0.1:$port max_fails=1 fail_timeout=2s;"
  done
  echo "    keepalive 64;"
  echo "  }"
  for ((k = 1; k <= replicas; k++)); do
    echo "  upstream ${name}_r${k} {"
    for ((j = 1; j <= replicas; j++)); do
      port="$(port_of "$dir/replica-$j.ports" "$which")"
      if [ "$j" -eq "$k" ]; then
        echo "    server 127.0.0.1:$port max_fails=1 fail_timeout=2s;"
      else
        echo "    server 127.0.0.1:$port backup;"
      fi
    done
    echo "    keepalive 16;"
    echo "  }"
  done
}

# TLS at the front: 1.2 and 1.3 only, sessions kept so a program's next connection resumes.
tls_settings() {
  [ -n "$tls_cert" ] || return 0
  cat <<CONF
  ssl_certificate $tls_cert;
  ssl_certificate_key $tls_key;
  # Mozilla's "intermediate" profile: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites
  # only, in the server's order. No session tickets (their key would never rotate); the
  # session cache keeps resumption.
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
  ssl_ecdh_curve X25519:prime256v1:secp384r1;
  ssl_prefer_server_ciphers on;
  ssl_session_cache shared:pk10:20m;
  ssl_session_timeout 1h;
  ssl_session_tickets off;
  add_header Strict-Transport-Security "max-age=63072000" always;
  add_header X-Content-Type-Options nosniff always;
  add_header X-Frame-Options DENY always;
  add_header Referrer-Policy no-referrer always;
  add_header Content-Security-Policy "frame-ancestors 'none'" always;
CONF
}

# The upstream group for a request, by the replica named in its call-key cookie.
issuer_map() {
  local name="$1" k
  echo "  map \$cookie_PK10SID \$${name}_issuer {"
  echo "    default ${name};"
  for ((k = 1; k <= replicas; k++)); do
    echo "    \"~^r${k}\\.\" ${name}_r${k};"
  done
  echo "  }"
}

# Waits until replica K has written its ports file (it answers from then on).
wait_replica() {
  local k="$1" pid i ports
  ports="$dir/replica-$k.ports"
  pid="$(cat "$dir/replica-$k.pid")"
  for ((i = 0; i < 300; i++)); do
    [ -s "$ports" ] && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -s "$ports" ] || return 1
  port_of "$ports" admin >"$dir/replica-$k.admin-port"
  wait_http "http://127.0.0.1:$(port_of "$ports" draw)/newphase.php" 30 "$pid"
}

write_nginx_conf() {
  # Each client's request takes a client connection and one to a replica, on each port; the
  # kernel hashes new connections over the workers (reuseport), so each is sized for all.
  local connections=$((2 * max_connections + 1024))
  local files=$((connections + 1024))
  # The workers can go past the hard descriptor limit only with the right to raise it.
  if ! (ulimit -Hn "$files") 2>/dev/null; then
    local hard
    hard="$(ulimit -Hn)"
    if [ "$hard" != unlimited ] && [ "$hard" -lt "$files" ]; then
      files="$hard"
      connections=$((files - 1024))
      echo "cluster: the descriptor limit ($hard) leaves nginx room for" \
        "$(((connections - 1024) / 2)) clients, fewer than --max-connections $max_connections;" \
        "raise it (ulimit -Hn, or LimitNOFILE= in a unit)" >&2
    fi
  fi
  local backlog=$max_connections
  local ssl=""
  [ -z "$tls_cert" ] || ssl=" ssl"
  # nginx makes its temporary folders itself, owned by its workers' user, inside a folder only
  # this script's user may write to: nothing can be planted there for the root master to take
  # over. Started as root, the workers run as nginx's usual unprivileged user.
  mkdir -p "$dir/nginx-tmp"
  chmod 755 "$dir/nginx-tmp"
  local user_line=""
  if [ "$(id -u)" -eq 0 ]; then
    local worker_user=www-data
    id -u "$worker_user" >/dev/null 2>&1 || worker_user=nobody
    user_line="user $worker_user;"
  fi
  {
    cat <<CONF
$user_line
worker_processes auto;
worker_rlimit_nofile $files;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $dir/nginx-tmp/body;
  proxy_temp_path $dir/nginx-tmp/proxy;
  fastcgi_temp_path $dir/nginx-tmp/fastcgi;
  uwsgi_temp_path $dir/nginx-tmp/uwsgi;
  scgi_temp_path $dir/nginx-tmp/scgi;
CONF
    upstreams pk10_draw draw
    upstreams pk10_init init
    issuer_map pk10_draw
    issuer_map pk10_init
    cat <<CONF
  # A request that could not reach a replica goes to the next; one a replica has taken is
  # never sent twice (a call key opens once).
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_set_header Host \$host;
  # Past one SYN retransmit (1 s): a replica whose listen queue overflowed in a herd is
  # reached on the retry rather than given up.
  proxy_connect_timeout 3s;
  proxy_next_upstream error timeout;
  proxy_next_upstream_tries 3;
  # A body over the replicas' limit gets the reply a replica gives it, not nginx's page.
  client_max_body_size $max_body_bytes;
  error_page 413 = @too_long;
$(tls_settings)
  server {
    listen 127.0.0.1:$port backlog=$backlog reuseport$ssl;
    location / { proxy_pass http://\$pk10_draw_issuer; }
    # The draw stream goes through as it comes: unbuffered, and read long past the replicas'
    # keep-alive comments. Any replica serves it; a reconnect resumes by Last-Event-ID.
    location = /api/v1/stream {
      proxy_pass http://\$pk10_draw_issuer;
      proxy_buffering off;
      proxy_cache off;
      proxy_read_timeout 1h;
    }
    location @too_long {
      default_type "application/json; charset=utf-8";
      return 200 '{"errcode":"1010","msg":"请求过长","data":""}';
    }
  }
  server {
    listen 127.0.0.1:$init_port backlog=$backlog reuseport$ssl;
    location / { proxy_pass http://\$pk10_init_issuer; }
    location @too_long {
      default_type "application/json; charset=utf-8";
      return 200 '{"errcode":"1010","msg":"请求过长","data":""}';
    }
  }
}
CONF
  } >"$dir/nginx.conf"
}

case "$action" in
  stop)
    stop_all
    ;;
  stop-store)
    if [ -f "$dir/pg/postmaster.pid" ]; then
      as_pg "$pg_bin/pg_ctl" -D "$dir/pg" -m fast -w stop >/dev/null
    fi
    ;;
  restart-replica)
    [ -n "$replica" ] && [ -s "$dir/replica-$replica.ports" ] && [ -f "$dir/cluster.env" ] ||
      { echo "no replica $replica in $dir" >&2; exit 1; }
    # shellcheck disable=SC1091
    source "$dir/cluster.env"
    stop_pid_file "$dir/replica-$replica.pid"
    start_replica "$replica" "$service"
    wait_replica "$replica" ||
      { echo "replica $replica did not answer; see $dir/replica-$replica.log" >&2; exit 1; }
    ;;
  start-store)
    [ -f "$dir/pg/PG_VERSION" ] || { echo "no store in $dir: start the cluster first" >&2; exit 1; }
    start_postgres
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
    rm -f "$dir"/replica-*.ports "$dir"/replica-*.admin-port
    # What restart-replica needs to start a replica as this start did.
    printf 'service=%q\nport=%q\ninterval=%q\nmax_connections=%q\nmax_body_bytes=%q\n' \
      "$service" "$port" "$interval" "$max_connections" "$max_body_bytes" >"$dir/cluster.env"
    printf 'tls_cert=%q\ntls_key=%q\npublic_host=%q\n' "$tls_cert" "$tls_key" "$public_host" \
      >>"$dir/cluster.env"
    start_postgres
    mkdir -p "$dir/updates"
    for ((k = 1; k <= replicas; k++)); do
      start_replica "$k" "$service"
    done
    for ((k = 1; k <= replicas; k++)); do
      wait_replica "$k" || { echo "replica $k did not answer; see $dir/replica-$k.log" >&2; false; }
    done
    write_nginx_conf
    "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" 2>>"$dir/nginx-error.log"
    scheme=http
    [ -z "$tls_cert" ] || scheme=https
    wait_http "$scheme://127.0.0.1:$port/newphase.php" 30 ||
      { echo "nginx did not answer; see $dir/nginx-error.log" >&2; false; }
    wait_http "$scheme://127.0.0.1:$init_port/" 30
    trap - ERR
    echo "cluster: front on $scheme://$public_host:$port/ and $scheme://$public_host:$init_port/appinit.php," \
      "$replicas replicas, store $(cat "$dir/db-uri")"
    ;;
  *)
    usage
    ;;
esac

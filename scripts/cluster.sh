#!/usr/bin/env bash
# A development and test harness: pk10-service on several replicas sharing one PostgreSQL
# store, nginx in front, on one host, made from the deployment files an operator uses
# (packaging/deploy: the front's nginx site and TLS snippet, the store's set-up SQL; the
# front's "1010" reply as the build generates it).
#
#   scripts/cluster.sh start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]
#                            [--max-connections C] [--max-body-bytes B]
#                            [--tls-cert FILE --tls-key FILE [--public-host NAME]]
#                            [-- SERVICE_ARG...]
#   scripts/cluster.sh stop --dir DIR
#   scripts/cluster.sh stop-store --dir DIR     (PostgreSQL only: the replicas go on)
#   scripts/cluster.sh start-store --dir DIR
#   scripts/cluster.sh restart-replica --dir DIR --replica K   (on its ports, as started)
#   scripts/cluster.sh render-front --dir DIR [--replicas N] [...]   (DIR/nginx.conf only, from
#                            the replicas' ports files DIR/replica-K.ports; starts nothing)
#
# start: PostgreSQL with its data folder in DIR/pg, N replicas rK on ports the kernel picks,
# nginx on P (draws) and Q (init), sized for C clients per port, refusing a body over B bytes
# with the service's own reply; with a certificate and its key, over TLS, and "init" hands out
# https://NAME:P/ (NAME: --public-host, default 127.0.0.1). Each replica writes its ports to
# DIR/replica-K.ports once it listens ("draw P", "init Q" and "admin R" lines), its admin port
# also goes to DIR/replica-K.admin-port, its PID to DIR/replica-K.pid. The store takes passwords
# only, each generated here and readable by its owner only: the superuser "postgres"
# (DIR/pg-admin-pass) runs the set-up SQL, which makes the role "pk10" the replicas log in as
# (DIR/pgpass, named in the store's URI in DIR/db-uri). Started as root, PostgreSQL runs as
# "postgres", the replicas as "pk10-service" (made when missing) and nginx's workers as
# "www-data". Returns once the front answers. stop: stops all of it.
#
# What follows "--" goes to every replica as it is, after the arguments the script gives them,
# and again to one restart-replica starts (e.g. -- --game FILE --upstream URL --upstream URL).
# Started as root, the replicas read the files these name as "pk10-service": every folder on
# the way must be searchable by it, and the files readable.
#
# It installs and builds nothing: PK10_SERVICE names the program (default: the build folder's,
# PK10_BUILD_DIR or build/), whose share/pk10-service/nginx/too-long.conf lies beside it as the
# build or the package puts it. PK10_CLUSTER_THROWAWAY=1 (tests) skips PostgreSQL's disk
# flushes.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deploy="$top/packaging/deploy"

usage() {
  echo "usage: $0 start --dir DIR [--replicas N] [--port P] [--init-port Q] [--interval S]" >&2
  echo "                 [--max-connections C] [--max-body-bytes B]" >&2
  echo "                 [--tls-cert FILE --tls-key FILE [--public-host NAME]]" >&2
  echo "                 [-- SERVICE_ARG...]" >&2
  echo "       $0 stop|stop-store|start-store --dir DIR" >&2
  echo "       $0 restart-replica --dir DIR --replica K" >&2
  echo "       $0 render-front --dir DIR [--replicas N] [start's front options]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
action="$1"
shift
dir="" replicas=3 port=19200 init_port=19300 interval=300 max_connections=10000
max_body_bytes=65536 replica="" tls_cert="" tls_key="" public_host=127.0.0.1
service_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; service_args=("$@"); break ;;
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
# Only start takes them: a restarted replica gets those its cluster was started with.
[ "${#service_args[@]}" -eq 0 ] || [ "$action" = start ] || usage
if [ -n "$tls_cert$tls_key" ] && { [ ! -r "$tls_cert" ] || [ ! -r "$tls_key" ]; }; then
  echo "--tls-cert and --tls-key go together, each a readable PEM file" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
# Nothing here is writable by others; started as root, the store's and the replicas' users
# pass through it to their own folders.
chmod go-w "$dir"
[ "$(id -u)" -ne 0 ] || chmod o+x "$dir"

build="${PK10_BUILD_DIR:-$top/build}"
service="${PK10_SERVICE:-$build/server/pk10-service}"
pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
replica_user=pk10-service

is_root() { [ "$(id -u)" -eq 0 ]; }

# PostgreSQL refuses to run as root: as root it runs as "postgres".
as_pg() {
  if is_root; then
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

new_password() { head -c 30 /dev/urandom | base64 | tr -d '/+=\n'; }

start_postgres() {
  mkdir -p "$dir/pg" "$dir/pg-socket"
  if is_root; then
    # The data folder belongs to the user PostgreSQL runs as; it must reach it.
    chown postgres: "$dir/pg" "$dir/pg-socket"
    if ! runuser -u postgres -- test -x "$dir/pg"; then
      echo "the user postgres cannot reach $dir: every folder above it must be searchable" >&2
      return 1
    fi
  fi
  chmod 700 "$dir/pg" "$dir/pg-socket"
  local throwaway=() options=""
  if [ "${PK10_CLUSTER_THROWAWAY:-0}" = 1 ]; then
    throwaway=(--no-sync)
    options="-c fsync=off"
  fi
  if [ ! -f "$dir/pg/PG_VERSION" ]; then
    # Every connection gives its password, as in a deployment.
    (umask 077 && new_password >"$dir/pg-admin-password" && new_password >"$dir/pg-password")
    (umask 077 && printf '127.0.0.1:*:*:postgres:%s\n' "$(cat "$dir/pg-admin-password")" \
      >"$dir/pg-admin-pass")
    (umask 077 && printf '127.0.0.1:*:*:pk10:%s\n' "$(cat "$dir/pg-password")" >"$dir/pgpass")
    # initdb runs as the user PostgreSQL runs as: it reads a copy of its own, removed after.
    local pwfile="$dir/pg-socket/initdb-password"
    (umask 077 && cp "$dir/pg-admin-password" "$pwfile")
    ! is_root || chown postgres: "$pwfile"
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
    # The operator's set-up, the password passed in the environment as it tells.
    PK10_DB_PASSWORD="$(cat "$dir/pg-password")" PGPASSFILE="$dir/pg-admin-pass" \
      "${admin[@]}" -q -f "$deploy/postgresql/pk10-setup.sql" >/dev/null
  fi
  echo "postgresql://pk10@127.0.0.1:$pg_port/pk10?passfile=$(replica_folder)/pgpass" |
    (umask 077 && cat >"$dir/db-uri")
}

# What the replicas may write to (their ports files) and read (the store's password): owned
# by their user when started as root.
replica_folder() { echo "$dir/replicas"; }

prepare_replicas() {
  local folder
  folder="$(replica_folder)"
  mkdir -p "$folder" "$dir/updates"
  chmod 700 "$folder"
  cp "$dir/pgpass" "$folder/pgpass"
  chmod 600 "$folder/pgpass"
  if is_root; then
    if ! id -u "$replica_user" >/dev/null 2>&1; then
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$replica_user"
    fi
    chown -R "$replica_user:" "$folder"
    if ! "${replica_run[@]}" test -x "$service"; then
      # A build under a folder closed to others (root's home): the replicas run a copy, which
      # finds no browser page beside it.
      echo "cluster: $replica_user cannot reach $service; the replicas run a copy" >&2
      mkdir -p "$dir/bin"
      cp "$service" "$dir/bin/pk10-service"
      chmod 755 "$dir/bin" "$dir/bin/pk10-service"
    fi
  fi
}

# What runs a command as the replicas' user (this one unless root); setpriv runs it in this
# process, so its PID is the replica's.
replica_run=()
! is_root ||
  replica_run=(setpriv --reuid="$replica_user" --regid="$replica_user" --clear-groups --no-new-privs --)

# The program the replicas run: the service, or a copy of it prepare_replicas made.
replica_program() {
  if [ -x "$dir/bin/pk10-service" ]; then echo "$dir/bin/pk10-service"; else echo "$service"; fi
}

# The port named $2 ("draw", "init", "admin") in the ports file $1, 0 without one.
port_of() {
  awk -v name="$2" '$1 == name { port = $2 } END { print port + 0 }' "$1" 2>/dev/null || echo 0
}

# Starts replica K; a replica started before keeps its ports, which nginx knows. A new one binds
# ports the kernel picks, which it writes to its ports file once it listens.
start_replica() {
  local k="$1" draw=0 init=0 admin=0 ports
  ports="$dir/replica-$k.ports"
  if [ -s "$ports" ]; then
    draw="$(port_of "$ports" draw)"
    init="$(port_of "$ports" init)"
    admin="$(port_of "$ports" admin)"
  fi
  # wait_replica waits for the file the new process writes.
  rm -f "$ports" "$(replica_folder)/replica-$k.ports"
  touch "$dir/replica-$k.log"
  setsid "${replica_run[@]}" "$(replica_program)" --db "$(cat "$dir/db-uri")" --port "$draw" --init-port "$init" \
    --public-port "$port" --public-host "$public_host" ${tls_cert:+--public-scheme https} \
    --interval "$interval" --replica-id "r$k" --admin-port "$admin" \
    --max-connections "$max_connections" --max-body-bytes "$max_body_bytes" \
    --updates "$dir/updates" --ports-file "$(replica_folder)/replica-$k.ports" --quiet \
    "${service_args[@]}" </dev/null >>"$dir/replica-$k.log" 2>&1 &
  echo $! >"$dir/replica-$k.pid"
}

# Waits until replica K has written its ports file (it answers from then on).
wait_replica() {
  local k="$1" pid i written
  written="$(replica_folder)/replica-$k.ports"
  pid="$(cat "$dir/replica-$k.pid")"
  for ((i = 0; i < 300; i++)); do
    [ -s "$written" ] && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -s "$written" ] || return 1
  cp "$written" "$dir/replica-$k.ports"
  port_of "$written" admin >"$dir/replica-$k.admin-port"
  wait_http "http://127.0.0.1:$(port_of "$written" draw)/newphase.php" 30 "$pid"
}

# Fills in the template $1: "@NAME@" alone on a line becomes the lines of the variable
# fill_NAME, each indented as the placeholder; elsewhere in a line, the variable's value.
# Comments stay as they are.
fill() {
  awk '
    function value(name) { return ENVIRON["fill_" name] }
    /^[ \t]*#/ { print; next }
    {
      if (match($0, /^[ \t]*@[A-Z_]+@[ \t]*$/)) {
        indent = $0; sub(/[^ \t].*$/, "", indent)
        name = $0; gsub(/[ \t@]/, "", name)
        n = split(value(name), lines, "\n")
        for (i = 1; i <= n; i++) if (lines[i] != "") print indent lines[i]
        next
      }
      line = $0
      while (match(line, /@[A-Z_]+@/)) {
        name = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) value(name) substr(line, RSTART + RLENGTH)
      }
      print line
    }' "$1"
}

# The site's upstream lines for port $1 ("draw", "init") and group name $2: every replica, a
# group per replica (its own address first, the others standing by), and the cookie's map.
front_groups() {
  local which="$1" name="$2" k j replica_port servers="" groups="" issuers=""
  for ((k = 1; k <= replicas; k++)); do
    replica_port="$(port_of "$dir/replica-$k.ports" "$which")"
    servers+="server 127.0.0.1:$replica_port max_fails=1 fail_timeout=2s;"$'\n'
    groups+="upstream ${name}_r$k {"$'\n'
    for ((j = 1; j <= replicas; j++)); do
      replica_port="$(port_of "$dir/replica-$j.ports" "$which")"
      if [ "$j" -eq "$k" ]; then
        groups+="    server 127.0.0.1:$replica_port max_fails=1 fail_timeout=2s;"$'\n'
      else
        groups+="    server 127.0.0.1:$replica_port backup;"$'\n'
      fi
    done
    groups+="    keepalive 16;"$'\n'"}"$'\n'
    issuers+="\"~^r$k\\.\" ${name}_r$k;"$'\n'
  done
  printf -v "fill_${which^^}_SERVERS" '%s' "$servers"
  printf -v "fill_${which^^}_ISSUER_GROUPS" '%s' "$groups"
  printf -v "fill_${which^^}_ISSUERS" '%s' "$issuers"
  export "fill_${which^^}_SERVERS" "fill_${which^^}_ISSUER_GROUPS" "fill_${which^^}_ISSUERS"
}

# DIR/nginx.conf: the main settings a host's nginx.conf holds, and the operator's site filled
# in for these replicas. Without a certificate the site is served over plain HTTP (for
# development only): its listen lines lose "ssl" and the TLS snippet goes.
render_front() {
  local snippet
  snippet="$(dirname "$service")/../share/pk10-service/nginx/too-long.conf"
  [ -r "$snippet" ] || {
    echo "no $snippet: build pk10-service's front snippet (target pk10_front_snippet)" >&2
    return 1
  }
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
  export fill_SERVER_NAME="$public_host" fill_BACKLOG="$max_connections"
  export fill_DRAW_LISTEN="127.0.0.1:$port" fill_INIT_LISTEN="127.0.0.1:$init_port"
  export fill_MAX_BODY_BYTES="$max_body_bytes" fill_TOO_LONG_SNIPPET="$(realpath "$snippet")"
  export fill_TLS_SNIPPET="$dir/front-tls.conf" fill_TLS_CERT="$tls_cert" fill_TLS_KEY="$tls_key"
  front_groups draw pk10_draw
  front_groups init pk10_init
  if [ -n "$tls_cert" ]; then
    fill "$deploy/nginx/pk10-service-tls.conf" >"$dir/front-tls.conf"
    fill "$deploy/nginx/pk10-service.conf" >"$dir/front-site.conf"
  else
    fill "$deploy/nginx/pk10-service.conf" |
      sed -e 's/^\(\s*listen .*\) ssl /\1 /' -e '/^\s*include .*front-tls\.conf;/d' \
        >"$dir/front-site.conf"
  fi
  # nginx makes its temporary folders itself, owned by its workers' user, inside a folder only
  # this script's user may write to: nothing can be planted there for the root master to take
  # over. Started as root, the workers run as nginx's usual unprivileged user.
  mkdir -p "$dir/nginx-tmp"
  chmod 755 "$dir/nginx-tmp"
  local user_line=""
  if is_root; then
    local worker_user=www-data
    id -u "$worker_user" >/dev/null 2>&1 || worker_user=nobody
    user_line="user $worker_user;"
  fi
  cat >"$dir/nginx.conf" <<CONF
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
  include $dir/front-site.conf;
}
CONF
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
    start_replica "$replica"
    wait_replica "$replica" ||
      { echo "replica $replica did not answer; see $dir/replica-$replica.log" >&2; exit 1; }
    ;;
  start-store)
    [ -f "$dir/pg/PG_VERSION" ] || { echo "no store in $dir: start the cluster first" >&2; exit 1; }
    start_postgres
    ;;
  render-front)
    render_front
    ;;
  start)
    [ -x "$service" ] || { echo "no pk10-service at $service: build it first" >&2; exit 1; }
    [ -n "$pg_bin" ] && command -v "$nginx_bin" >/dev/null ||
      { echo "PostgreSQL and nginx are needed (scripts/deps.sh installs them)" >&2; exit 1; }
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
    # Each argument quoted on its own, so it comes back as it was given, spaces and all.
    {
      printf 'service_args=('
      [ "${#service_args[@]}" -eq 0 ] || printf ' %q' "${service_args[@]}"
      printf ' )\n'
    } >>"$dir/cluster.env"
    start_postgres
    prepare_replicas
    for ((k = 1; k <= replicas; k++)); do
      start_replica "$k"
    done
    for ((k = 1; k <= replicas; k++)); do
      wait_replica "$k" || { echo "replica $k did not answer; see $dir/replica-$k.log" >&2; false; }
    done
    render_front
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

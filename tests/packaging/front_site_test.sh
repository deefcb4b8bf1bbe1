#!/usr/bin/env bash
# The front's nginx site as the deployment files give it, filled in by scripts/cluster.sh for
# two replicas, over plain HTTP and over TLS with an RSA and an EC certificate: nginx takes it
# (nginx -t), nothing is left unfilled, and a body over the limit gets the service's own reply.
#   front_site_test.sh SOURCE_DIR SERVICE_BINARY
set -euo pipefail
top="$1"
service="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/rsa.key" -out "$work/rsa.pem" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/ec.key" -out "$work/ec.pem" 2>/dev/null

check() {
  local name="$1" dir="$work/$1"
  shift
  mkdir -p "$dir"
  printf 'draw 41001\ninit 41002\nadmin 41003\n' >"$dir/replica-1.ports"
  printf 'draw 41011\ninit 41012\nadmin 41013\n' >"$dir/replica-2.ports"
  PK10_SERVICE="$service" "$top/scripts/cluster.sh" render-front --dir "$dir" --replicas 2 \
    --port 41100 --init-port 41101 --max-connections 100 "$@"
  if grep -hv '^\s*#' "$dir"/front-*.conf | grep -n '@[A-Z_]*@'; then
    echo "$name: a value is left unfilled" >&2
    exit 1
  fi
  # Each replica's own group holds it first and the other as a stand-by.
  grep -A3 'upstream pk10_init_r2 {' "$dir/front-site.conf" |
    grep -q 'server 127.0.0.1:41002 backup;' || { echo "$name: no stand-by in r2's group" >&2; exit 1; }
  "$nginx_bin" -t -q -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" ||
    { echo "$name: nginx refuses the site" >&2; exit 1; }
}

check plain
! grep -q ' ssl' "$work/plain/front-site.conf" || { echo "plain: still listens with TLS" >&2; exit 1; }
check rsa --tls-cert "$work/rsa.pem" --tls-key "$work/rsa.key" --public-host localhost
check ec --tls-cert "$work/ec.pem" --tls-key "$work/ec.key" --public-host localhost
grep -q 'ssl_session_tickets off;' "$work/ec/front-tls.conf"

# The reply to an oversized body is the service's own, as its table has it.
snippet="$(dirname "$service")/../share/pk10-service/nginx/too-long.conf"
grep -qF "return 200 '{\"errcode\":\"1010\",\"msg\":\"请求过长\",\"data\":\"\"}';" "$snippet" ||
  { echo "the front's 1010 reply is not the service's" >&2; cat "$snippet" >&2; exit 1; }
echo "front site: plain, RSA and EC render and pass nginx -t"

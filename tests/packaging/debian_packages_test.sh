#!/usr/bin/env bash
# Makes the Debian packages of a build folder and checks them as Debian would: lintian reports
# no error and no warning on any of them, every file lies under /usr whatever the build's prefix,
# the unit starts the program the package installs, the stripped programs still run and their
# debug symbols are in the -dbgsym packages.
# Usage: debian_packages_test.sh SOURCE_FOLDER BUILD_FOLDER VERSION
set -euo pipefail
source="$1"
build="$2"
version="$3"
arch="$(dpkg --print-architecture)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack"
fi

packages=(pk10 pk10-service)
files=()
for p in "${packages[@]}"; do
    for f in "$work/out/${p}_${version}_${arch}.deb" "$work/out/${p}-dbgsym_${version}_${arch}.ddeb"; do
        [ -f "$f" ] || fail "no $(basename "$f"); made: $(ls "$work/out")"
        files+=("$f")
    done
done

# lintian exits 0 on warnings unless told otherwise; any E: or W: line is a failure either way.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "${files[@]}" >"$work/lintian.log" 2>&1 ||
    status=$?
cat "$work/lintian.log"
if [ "$status" -ne 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
    fail "lintian"
fi

for f in "${files[@]}"; do
    listing="$(dpkg-deb --fsys-tarfile "$f" | tar -t)"
    outside="$(grep -v -e '^\./$' -e '^\./usr/' <<<"$listing" || true)"
    [ -z "$outside" ] || fail "$(basename "$f") installs outside /usr: $outside"
    local_files="$(grep '^\./usr/local/' <<<"$listing" || true)"
    [ -z "$local_files" ] || fail "$(basename "$f") installs under /usr/local: $local_files"
done

# The service's package carries the browser page the build made, where the service looks.
if [ -f "$build/share/pk10-service/web/index.html" ]; then
    web="$(dpkg-deb --fsys-tarfile "$work/out/pk10-service_${version}_${arch}.deb" | tar -t |
        grep '^\./usr/share/pk10-service/web/' || true)"
    grep -q '/web/index\.html$' <<<"$web" || fail "pk10-service carries no browser page"
    grep -q '/web/assets/.*\.wasm\.br$' <<<"$web" || fail "the page's core is not precompressed"
fi

for p in "${packages[@]}"; do
    dpkg-deb -x "$work/out/${p}_${version}_${arch}.deb" "$work/root"
    dpkg-deb -x "$work/out/${p}-dbgsym_${version}_${arch}.ddeb" "$work/root"
done
root="$work/root"

exec_start="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root/usr/lib/systemd/system/pk10-service.service")"
[ "$exec_start" = /usr/bin/pk10-service ] || fail "the unit starts $exec_start"
replica_unit="$root/usr/lib/systemd/system/pk10-service@.service"
grep -q '^ExecStart=/usr/bin/pk10-service --replica-id %i ' "$replica_unit" ||
    fail "the replica unit does not start /usr/bin/pk10-service as replica %i"
# What an operator fills in for the front and the store, and the front's reply to an oversized
# body as the build made it.
for file in nginx/pk10-service.conf nginx/pk10-service-tls.conf nginx/too-long.conf \
            postgresql/pk10-setup.sql games/bjpk10.toml; do
    [ -s "$root/usr/share/pk10-service/$file" ] || fail "pk10-service carries no $file"
done
grep -q '"errcode":"1010"' "$root/usr/share/pk10-service/nginx/too-long.conf" ||
    fail "the front's snippet does not give the service's 1010 reply"
# The calendars are read through the system's time zones.
dpkg-deb -f "$work/out/pk10-service_${version}_${arch}.deb" Depends | grep -q 'tzdata' ||
    fail "pk10-service does not depend on tzdata"

for program in pk10 pk10-plan pk10-service; do
    binary="$root/usr/bin/$program"
    answer="$(env -u QT_QPA_PLATFORM "$binary" --version)" || fail "$program --version"
    [[ "$answer" == *" $version" ]] || fail "$program --version: $answer"
    id="$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')"
    debug="$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    [ -f "$debug" ] || fail "no debug symbols for $program ($id)"
    [[ "$(readelf -S "$debug" 2>/dev/null)" == *" .debug_info "* ]] ||
        fail "$program's debug file has no .debug_info"
    sections="$(readelf -S "$binary")"
    if [[ "$sections" == *" .debug_info "* || "$sections" == *" .symtab "* ]]; then
        fail "$program is not stripped"
    fi
done

# The README's build (Release, prefix /usr) makes the same packages: what they hold does not
# depend on the build's prefix, so configuring it shows the rest: the packaging prefix, and debug
# information in a Release build for its -dbgsym packages.
if ! cmake -S "$source" -B "$work/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DPK10_BUILD_TESTS=OFF -DPK10_BUILD_BENCH=OFF \
    >"$work/release.log" 2>&1; then
    cat "$work/release.log"
    fail "configuring a Release build"
fi
grep -qx 'set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")' "$work/release/CPackConfig.cmake" ||
    fail "a Release build for /usr packages elsewhere"
python3 - "$work/release/compile_commands.json" <<'PY' || fail "a Release build has no debug information"
import json, sys
commands = [c["command"] for c in json.load(open(sys.argv[1])) if c["file"].endswith("/main.cpp")]
sys.exit(0 if commands and all(" -g " in c for c in commands) else 1)
PY
echo "packages of $build: lintian clean"

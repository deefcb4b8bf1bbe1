#!/usr/bin/env bash
# Builds the core for the browser into OUT (default build/web-core): OUT/core.js and
# OUT/core.wasm. PCRE2 and nettle are built from Debian's own source packages, fetched once into
# OUT/deps-src through a private source list made from the machine's apt sources (the machine's
# apt setup is left as it is) and installed into OUT/deps, where the machine's copy of nlohmann's
# header-only JSON is put too. Exits 77 without emscripten
# (scripts/deps.sh installs it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
out="${1:-$top/build/web-core}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if ! command -v em++ >/dev/null; then
  echo "emscripten is not installed (scripts/deps.sh installs it)"
  exit 77
fi
# Debian's emcc runs its optimiser under node, which finds Debian's acorn only here.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
jobs="$(nproc)"
deps="$out/deps"
sources="$out/deps-src"

# Debian's source packages of this release, through the machine's own mirrors: apt runs with a
# folder of its own for the source list (the machine's entries as deb-src), indexes and downloads.
fetch_sources() {
  local apt="$sources/apt"
  mkdir -p "$apt/etc/sources.list.d" "$apt/lists" "$apt/archives"
  ln -sfn /etc/apt/trusted.gpg.d "$apt/etc/trusted.gpg.d"
  if [ -f /etc/apt/trusted.gpg ]; then
    ln -sfn /etc/apt/trusted.gpg "$apt/etc/trusted.gpg"
  fi
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$file" ]; then
      sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt/etc/sources.list.d/${file##*/}"
    fi
  done
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    sed -n -E 's/^deb (.*)/deb-src \1/p' >"$apt/etc/sources.list"
  local options=(-o "Dir::Etc=$apt/etc" -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt"
                 -o "Dir::Cache::archives=$apt/archives" -o "APT::Sandbox::User=root"
                 -o "Debug::NoLocking=1")
  # A mirror without source indexes for some suite fails only that suite.
  apt-get "${options[@]}" -qq update || true
  local release
  release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  local package
  for package in "$@"; do
    (cd "$sources" && apt-get "${options[@]}" -qq source --download-only "$package/$release")
    local dsc
    dsc="$(ls "$sources/${package}"_*.dsc | head -n 1)"
    dpkg-source --no-check -x "$dsc" "$sources/$package" >/dev/null
  done
}

build_pcre2() {
  emcmake cmake -S "$sources/pcre2" -B "$out/pcre2-build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON \
    -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  cmake --build "$out/pcre2-build" -j "$jobs"
  cmake --install "$out/pcre2-build"
}

# Only nettle's symmetric half (no GMP): the core takes MD5 from it.
build_nettle() {
  mkdir -p "$out/nettle-build"
  (
    cd "$out/nettle-build"
    emconfigure "$sources/nettle/configure" --prefix="$deps" --host=wasm32-unknown-emscripten \
      --disable-shared --disable-assembler --disable-public-key --disable-openssl \
      --disable-documentation CFLAGS=-Os
    emmake make -j "$jobs" libnettle.a
    # Debian's patches leave aclocal.m4 newer than the generated files; nothing is regenerated.
    emmake make AUTOCONF=: AUTOHEADER=: install-headers install-static install-pkgconfig
  )
}

# nlohmann's JSON is header-only and the same for every target: the machine's copy (Debian's
# nlohmann-json3-dev) and its CMake package go under the prefix the browser build searches, as
# the machine's include folder also holds its own C library, which the browser must not see.
stage_json() {
  local package=/usr/share/cmake/nlohmann_json
  if [ ! -f /usr/include/nlohmann/json.hpp ] || [ ! -d "$package" ]; then
    echo "nlohmann's JSON is not installed (scripts/deps.sh installs it)"
    exit 1
  fi
  # Copied again only when the machine's copy changed, so nothing is rebuilt for nothing.
  if cmp -s "$package/nlohmann_jsonConfigVersion.cmake" \
      "$deps/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"; then
    return
  fi
  rm -rf "$deps/include/nlohmann" "$deps/share/cmake/nlohmann_json"
  mkdir -p "$deps/include" "$deps/share/cmake"
  cp -R /usr/include/nlohmann "$deps/include/"
  cp -R "$package" "$deps/share/cmake/"
}

if [ ! -f "$sources/pcre2/CMakeLists.txt" ] || [ ! -f "$sources/nettle/configure" ]; then
  rm -rf "$sources"
  mkdir -p "$sources"
  fetch_sources pcre2 nettle
fi
[ -f "$deps/lib/pkgconfig/libpcre2-8.pc" ] || build_pcre2
[ -f "$deps/lib/pkgconfig/nettle.pc" ] || build_nettle
stage_json

emcmake cmake -S "$here" -B "$out/core-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPK10_WEB_DEPS="$deps" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out"
cmake --build "$out/core-build" -j "$jobs"

#!/usr/bin/env bash
# Installs the Debian packages the project needs, running apt-get update only when one is missing.
# Sourced by run.sh and test.sh.

PK10_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nettle-dev libpcre2-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev libsqlite3-dev
  nlohmann-json3-dev libcli11-dev libboost1.81-dev libpq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  emscripten node-acorn chromium
  qt6-base-dev qt6-webengine-dev qt6-charts-dev qt6-translations-l10n libgl-dev
  fonts-wqy-microhei xvfb xauth
  postgresql nginx-light openssl curl python3 help2man desktop-file-utils appstream prometheus
  libnginx-mod-nchan testssl.sh
  dunst dbus-daemon dbus-bin
  lintian
  libtomlplusplus-dev libhowardhinnant-date-dev tzdata
  faketime
)

pk10_install_deps() {
  local missing=()
  local p
  for p in "${PK10_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  # The page is built with npm. Debian's nodejs (which emscripten brings) comes without it, and
  # Debian's npm cannot go beside a node that carries its own: installed only where none is.
  if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

pk10_build() {
  local top="$1" build="$2"
  shift 2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$build" -j "$(nproc)"
}

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/scripts/deps.sh"
pk10_install_deps
build="${PK10_BUILD_DIR:-$top/build}"
pk10_build "$top" "$build" -DPK10_WERROR=ON
export QT_QPA_PLATFORM=offscreen
cd "$build"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --output-on-failure -j "$(nproc)" | tee "$log"
# A test skipped for want of a tool hides that it never ran: a green run means everything ran.
if grep -q '^The following tests did not run:' "$log"; then
  sed -n '/^The following tests did not run:/,/^$/p' "$log" >&2
  echo "tests were skipped: install what they need (scripts/deps.sh) and run again" >&2
  exit 1
fi

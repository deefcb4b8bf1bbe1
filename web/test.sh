#!/usr/bin/env bash
# The browser page's tests: builds the page into BUILD_DIR/share/pk10-service/web (web/build.sh)
# and runs the Playwright tests with Debian's Chromium, each against BUILD_DIR's pk10-service.
# Usage: web/test.sh BUILD_DIR. Exits 77 (skipped) when node, Chromium or emscripten is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: web/test.sh BUILD_DIR" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
chromium="${PK10_CHROMIUM:-/usr/bin/chromium}"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node is not installed"
  exit 77
fi
if [ ! -x "$chromium" ]; then
  echo "skipped: $chromium is not installed (scripts/deps.sh installs chromium)"
  exit 77
fi
service="$build/server/pk10-service"
if [ ! -x "$service" ]; then
  echo "no pk10-service in $build/server" >&2
  exit 1
fi
web="${PK10_WEB_OUT:-$build/share/pk10-service/web}"
status=0
"$here/build.sh" "$web" || status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
export PK10_SERVICE="$service" PK10_WEB_OUT="$web" PK10_CHROMIUM="$chromium"
export PK10_PLAN="$build/cli/pk10-plan"
export PK10_TEST_OUTPUT="${PK10_TEST_OUTPUT:-$build/web-test-results}"
if [ -n "${PK10_SCREENSHOTS:-}" ]; then
  mkdir -p "$PK10_SCREENSHOTS"
  PK10_SCREENSHOTS="$(cd "$PK10_SCREENSHOTS" && pwd)"
  export PK10_SCREENSHOTS
fi
cd "$here"
npx tsc -p tests/tsconfig.json
exec npx playwright test "${@:2}"

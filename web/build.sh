#!/usr/bin/env bash
# Builds the browser page into OUT (for a build tree: BUILD/share/pk10-service/web, where the
# service finds it): installs the page's tools when node_modules is missing, builds the core with
# emscripten into PK10_WEB_CORE_DIR (default: web-core beside share/ in the build tree, else
# OUT.core), checks the page's types and bundles it. Exits 77 when node or emscripten is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: web/build.sh OUT" >&2
  exit 2
fi
mkdir -p "$1"
out="$(cd "$1" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are not installed"
  exit 77
fi
case "$out" in
  */share/pk10-service/web) default_core="${out%/share/pk10-service/web}/web-core" ;;
  *) default_core="$out.core" ;;
esac
core="${PK10_WEB_CORE_DIR:-$default_core}"

if [ ! -d "$here/node_modules" ]; then
  (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
status=0
"$here/core/build.sh" "$core" || status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
# esbuild strips the types; the compiler checks them (strict).
(cd "$here" && npx tsc -p tsconfig.json)
node "$here/build.mjs" "$out" "$core"

#!/usr/bin/env bash
# The browser page's performance budgets on a first visit, in Debian's Chromium (headless)
# against BUILD_DIR's pk10-service (simulated draws, on loopback ports the kernel picks):
#   - Lighthouse (web/node_modules, mobile preset: the default form factor with simulated
#     throttling), RUNS (3) runs, medians: performance score >= 90 and Total Blocking Time
#     <= 200 ms; Largest and First Contentful Paint and the total byte weight beside them;
#   - web/tests/budget.test.ts (Playwright): no main-thread task over 50 ms from navigation until
#     the plan is on screen (the longest is printed), and at most 250 KB (250,000 bytes) from
#     the service for the first visit, the service worker's own fetches included (counted on
#     the wire by a relay in front of the service: Lighthouse leaves those out of its weight).
# The machine is shared and noisy, and simulated throttling multiplies the CPU time Chromium
# really spent (4x): another process's work inflates TBT and LCP. So the baseline is measured
# in the same run: each Lighthouse run of the page is followed by one of a baseline page from
# the same service, the same head with a line of text and no script, and the page's figures are
# printed as ratios to it. The baseline is the floor that the simulated network, the service
# and this machine set at that moment; its TBT is 0 on a quiet machine, so a TBT above 0 there
# says the figures of that run are inflated. Lighthouse's benchmarkIndex (its own reckoning of
# the machine's CPU speed at the time, higher is faster) and the load average are printed too.
# Builds the page into PK10_WEB_OUT (default BUILD_DIR/share/pk10-service/web) with web/build.sh
# when it is missing or older than the page's sources. Prints the figures; exits 1 when a budget
# is missed. Not run by the tests. Environment: RUNS (3), PK10_CHROMIUM (/usr/bin/chromium).
# Usage: bench/web_budget.sh BUILD_DIR
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: bench/web_budget.sh BUILD_DIR" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
runs="${RUNS:-3}"
chromium="${PK10_CHROMIUM:-/usr/bin/chromium}"
service="$build/server/pk10-service"
web="${PK10_WEB_OUT:-$build/share/pk10-service/web}"
[ -x "$service" ] || { echo "build $service first" >&2; exit 1; }
[ -x "$chromium" ] || { echo "no $chromium (scripts/deps.sh installs chromium)" >&2; exit 1; }

if [ ! -f "$web/index.html" ] ||
   [ -n "$(find "$top/web/page" "$top/web/core" "$top/web/build.mjs" -newer "$web/index.html" \
             -type f -print -quit)" ]; then
  "$top/web/build.sh" "$web"
fi
lighthouse="$top/web/node_modules/.bin/lighthouse"
if [ ! -x "$lighthouse" ]; then
  (cd "$top/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The page as built, and the baseline beside it.
cp -r "$web" "$work/web"
cat > "$work/web/baseline.html" <<'HTML'
<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="description" content="PK10 开奖、冠军单双计划、走势与实测记录">
<title>澜星PK10平刷冠军单双</title>
</head>
<body>
<h1>澜星PK10平刷冠军单双</h1>
<p>彩票有风险，投注需谨慎！</p>
</body>
</html>
HTML

# A draw a minute: the page's live stream stays quiet while Lighthouse watches.
"$service" --simulate --interval 60 --db "$work/draws.sqlite" --port 0 --init-port 0 \
  --ports-file "$work/ports" --web "$work/web" --quiet 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
port="$(awk '$1 == "draw" { print $2 }' "$work/ports" 2>/dev/null || true)"
[ -n "$port" ] || { echo "pk10-service did not start: $(cat "$work/service.log")" >&2; exit 1; }

lighthouse_run() {
  CHROME_PATH="$chromium" "$lighthouse" "$1" --quiet --only-categories=performance \
    --chrome-flags="--headless=new --no-sandbox" --output=json --output-path="$2" 2>"$2.log" || {
    echo "lighthouse failed on $1: $(tail -5 "$2.log")" >&2
    exit 1
  }
}

echo "== Lighthouse, mobile preset (simulated throttling): $runs runs of the page, each with one" \
  "of the baseline"
for run in $(seq "$runs"); do
  lighthouse_run "http://127.0.0.1:$port/web/" "$work/page-$run.json"
  lighthouse_run "http://127.0.0.1:$port/web/baseline.html" "$work/baseline-$run.json"
  echo "run $run done (load $(cut -d' ' -f1-3 /proc/loadavg))"
done

# Each run's figures, the medians, the ratios; the last line is "SCORE TBT" of the page.
summary="$(node - "$work" "$runs" <<'JS'
const fs = require('fs');
const [work, runs] = [process.argv[2], Number(process.argv[3])];
const figures = (file) => {
  const report = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (report.runtimeError) {
    throw new Error(`${file}: ${report.runtimeError.message}`);
  }
  const a = report.audits;
  return {
    score: Math.round(report.categories.performance.score * 100),
    tbt: a['total-blocking-time'].numericValue,
    lcp: a['largest-contentful-paint'].numericValue,
    fcp: a['first-contentful-paint'].numericValue,
    bytes: a['total-byte-weight'].numericValue,
    bench: report.environment.benchmarkIndex,
  };
};
const median = (values) => [...values].sort((x, y) => x - y)[Math.floor((values.length - 1) / 2)];
const line = (f) => `score ${f.score}, TBT ${f.tbt.toFixed(0)} ms, LCP ${f.lcp.toFixed(0)} ms, ` +
    `FCP ${f.fcp.toFixed(0)} ms, bytes ${f.bytes.toFixed(0)}, benchmarkIndex ${f.bench.toFixed(0)}`;
const all = {page: [], baseline: []};
for (let run = 1; run <= runs; ++run) {
  for (const kind of ['page', 'baseline']) {
    all[kind].push(figures(`${work}/${kind}-${run}.json`));
    console.log(`run ${run} ${kind.padEnd(8)}: ${line(all[kind][run - 1])}`);
  }
}
const medians = {};
for (const kind of ['page', 'baseline']) {
  medians[kind] = Object.fromEntries(
      Object.keys(all[kind][0]).map((key) => [key, median(all[kind].map((f) => f[key]))]));
  console.log(`median ${kind.padEnd(8)}: ${line(medians[kind])}`);
}
const [p, b] = [medians.page, medians.baseline];
const ratio = (key) => (b[key] > 0 ? `${(p[key] / b[key]).toFixed(2)}x` : 'n/a');
console.log(`page / baseline (medians): LCP ${ratio('lcp')}, FCP ${ratio('fcp')}; ` +
            `TBT ${p.tbt.toFixed(0)} ms against the baseline's ${b.tbt.toFixed(0)} ms`);
console.log(`${p.score} ${Math.round(p.tbt)}`);
JS
)"
echo "$summary" | sed '$d'
read -r score tbt <<<"$(echo "$summary" | tail -n 1)"

echo "== Playwright (web/tests/budget.test.ts): long tasks to the plan on screen; first-visit bytes"
tests_status=0
(cd "$top/web" && PK10_SERVICE="$service" PK10_WEB_OUT="$web" PK10_CHROMIUM="$chromium" \
   PK10_TEST_OUTPUT="$work/test-results" PK10_BUDGET=1 npx playwright test tests/budget.test.ts) \
  >"$work/tests.log" 2>&1 || tests_status=$?
grep '^budget:' "$work/tests.log" || { cat "$work/tests.log"; }
grep -E '^ +[0-9]+ (passed|failed)' "$work/tests.log" || true

echo "== Budgets"
missed=0
check() {  # NAME OK(0/1) TEXT
  if [ "$2" -eq 1 ]; then echo "ok     $1: $3"; else echo "MISSED $1: $3"; missed=1; fi
}
check "Lighthouse performance score >= 90" "$((score >= 90))" "median $score"
check "Total Blocking Time <= 200 ms" "$((tbt <= 200))" "median $tbt ms"
# The list reporter marks each test passed or failed.
test_ok() { grep -q "✓ .*$1" "$work/tests.log" && echo 1 || echo 0; }
longest="$(grep -m1 '^budget: start-up' "$work/tests.log" |
  grep -o 'longest task [0-9]* ms\|no task over 50 ms' || echo "not measured")"
again="$(grep -m1 '^budget: start-up, again' "$work/tests.log" |
  grep -o 'longest task [0-9]* ms\|no task over 50 ms' || true)"
bytes="$(grep -m1 '^budget: first visit' "$work/tests.log" | grep -o '[0-9]* bytes' ||
  echo "not measured")"
check "no main-thread task over 50 ms to the plan on screen" "$(test_ok 'no long task')" \
  "first visit: $longest${again:+; again in a fresh profile: $again}"
check "first visit <= 250,000 bytes, service worker included" \
  "$(test_ok '250 KB first visit')" "$bytes"
if [ "$tests_status" -ne 0 ] && [ "$missed" -eq 0 ]; then
  echo "Playwright failed otherwise (exit $tests_status):"
  tail -30 "$work/tests.log"
  missed=1
fi
exit "$missed"

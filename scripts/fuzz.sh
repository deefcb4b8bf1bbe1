#!/usr/bin/env bash
# Builds every fuzz target with clang (AddressSanitizer and UndefinedBehaviorSanitizer, undefined
# behaviour aborting) and runs each for SECONDS (default 60) on its seed corpus fuzz/corpus/NAME/
# (target fuzz_NAME; a target without one starts empty). Every fuzz_* target the build defines is
# run. Prints each target's runs and coverage; fails when any target crashed, leaked, timed out
# or hit undefined behaviour. The input that did it is copied to fuzz/corpus/NAME/ so it stays a
# regression case once committed.
#   scripts/fuzz.sh [SECONDS]     (PK10_FUZZ_BUILD_DIR: build folder, default build-fuzz)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
build="${PK10_FUZZ_BUILD_DIR:-$top/build-fuzz}"
jobs="${PK10_FUZZ_BUILD_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPK10_BUILD_FUZZ=ON -DPK10_BUILD_GUI=OFF -DPK10_BUILD_TESTS=OFF -DPK10_BUILD_BENCH=OFF \
  -DPK10_WERROR=ON >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all |
                       sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build" >&2
  exit 1
fi
ninja -C "$build" -j "$jobs" "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
work="$build/fuzz-work"
failed=()
summary=()
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  program="$(find "$build" -path "*/CMakeFiles" -prune -o -name "$target" -type f -perm -u+x -print | head -n 1)"
  seeds="$top/fuzz/corpus/$name"
  # New inputs go to a work folder; the committed seeds are only read.
  mkdir -p "$work/$name" "$work/$name-artifacts"
  dirs=("$work/$name")
  [ -d "$seeds" ] && dirs+=("$seeds")
  log="$work/$name.log"
  echo "== $target: $seconds s"
  status=0
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name-artifacts/" "${dirs[@]}" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)"
  features="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    tail -n 60 "$log"
    mkdir -p "$seeds"
    for artifact in "$work/$name-artifacts"/*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$seeds/"
      echo "$target: the failing input is now $seeds/$(basename "$artifact")"
    done
    summary+=("$(printf '%-28s %10s runs  cov %6s  ft %6s  FAILED' "$target" "${runs:-?}" "${cov:-?}" "${features:-?}")")
  else
    summary+=("$(printf '%-28s %10s runs  cov %6s  ft %6s  ok' "$target" "${runs:-?}" "${cov:-?}" "${features:-?}")")
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi

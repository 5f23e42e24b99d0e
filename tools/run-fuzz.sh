#!/usr/bin/env bash
# Runs the libFuzzer targets for a while each, with a fixed seed, on a scratch
# copy of each seed corpus, and prints executions and coverage per target.
#   tools/run-fuzz.sh BUILD_DIR SECONDS [name...]
# With no names, every fuzz_<name> in BUILD_DIR/fuzz is run. A crash, a hang
# (over 10 s for one input) or a failed property stops that target with a
# non-zero status; the offending input is left in BUILD_DIR/fuzz-artifacts.
set -uo pipefail
build=${1:?build dir}
secs=${2:?seconds per target}
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*/fuzz_*; do
    [ -x "$f" ] && names+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "run-fuzz: no fuzz targets in $build/fuzz" >&2; exit 0; }
art="$build/fuzz-artifacts"
mkdir -p "$art"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export MTOOLS_SKIP_CHECK=1
failed=0
printf '%-10s %12s %10s %8s  %s\n' target executions coverage features result
for n in "${names[@]}"; do
  exe=$(ls "$build"/fuzz/*/fuzz_"$n" 2>/dev/null | head -n 1)
  if [ -z "$exe" ]; then echo "run-fuzz: no target fuzz_$n" >&2; failed=1; continue; fi
  work=$(mktemp -d)
  [ -d "$top/fuzz/$n/corpus" ] && cp -r "$top/fuzz/$n/corpus/." "$work/"
  log="$art/$n.log"
  "$exe" "$work" -seed=1 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$art/$n-" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  if [ $rc -eq 0 ]; then res=ok; else res="FAILED (see $log)"; failed=1; tail -n 40 "$log" >&2; fi
  printf '%-10s %12s %10s %8s  %s\n' "$n" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$res"
  rm -rf "$work"
done
exit $failed

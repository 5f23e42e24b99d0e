#!/usr/bin/env bash
# Runs the libFuzzer targets with a fixed seed on a scratch copy of each seed
# corpus, and prints executions and coverage per target.
#   tools/run-fuzz.sh BUILD_DIR runs [name...]      a fixed number of inputs each
#   tools/run-fuzz.sh BUILD_DIR runs=N [name...]    N inputs each (a shorter check)
#   tools/run-fuzz.sh BUILD_DIR SECONDS [name...]   exploration for a while each
# The first form is what make test runs: each target executes its corpus and
# then fresh inputs up to the count in the table below, with address-space
# randomisation off, so that the same inputs are tried on every machine and
# the verdict does not depend on the machine's speed. The second form (make
# fuzz-long) explores for a time; what it finds belongs in the corpus.
# The corpus a target ends with is left in BUILD_DIR/fuzz-corpus/<name>.
# Each target runs in a scratch folder of fixed name length, from a copy of
# its binary, with relative arguments and a fixed environment: the inputs
# tried then depend neither on the checkout's folder nor on the caller's
# environment, whose lengths would move the stack (see docs/testing.md).
# With no names, every fuzz_<name> in BUILD_DIR/fuzz is run. A crash, a hang
# (over 10 s for one input) or a failed property stops that target with a
# non-zero status; the offending input is left in BUILD_DIR/fuzz-artifacts.
set -uo pipefail
build=${1:?build dir}
mode=${2:?runs or seconds per target}
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)

# Inputs per target in the fixed form, each about a minute or less here.
declare -A runs=([card]=400000 [config]=300000 [ctd]=150000 [gnss]=50000)

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*/fuzz_*; do
    [ -x "$f" ] && names+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets in $build/fuzz" >&2
  exit 1
fi

# Compared pointers feed libFuzzer's mutations, so under randomised addresses
# the same seed tries other inputs on each run.
fixed=()
count=
if [[ "$mode" =~ ^runs=([0-9]+)$ ]]; then
  count=${BASH_REMATCH[1]}
  mode=runs
fi
if [ "$mode" = runs ]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed=(setarch "$(uname -m)" -R)
  else
    echo "run-fuzz: cannot turn address randomisation off here (setarch -R); the inputs tried may differ between runs" >&2
    [ "${CI:-}" = true ] && exit 1
  fi
elif ! [[ "$mode" =~ ^[0-9]+$ ]]; then
  echo "run-fuzz: the second argument is 'runs', 'runs=N' or a number of seconds, not '$mode'" >&2
  exit 2
fi

art="$build/fuzz-artifacts"
out="$build/fuzz-corpus"
mkdir -p "$art" "$out"
# All a target sees of the environment; the two debugging switches of the
# targets pass when set.
env=(PATH=/usr/bin:/bin
     "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
     "UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}")
for v in FUZZ_CONSOLE GNSS_FUZZ_TRACE; do
  [ -n "${!v+x}" ] && env+=("$v=${!v}")
done
work=
trap '[ -n "$work" ] && rm -rf "$work"' EXIT
failed=0
printf '%-10s %12s %10s %8s  %s\n' target executions coverage features result
for n in "${names[@]}"; do
  exe=$(ls "$build"/fuzz/*/fuzz_"$n" 2>/dev/null | head -n 1)
  if [ -z "$exe" ]; then echo "run-fuzz: no target fuzz_$n" >&2; failed=1; continue; fi
  # A binary built without the relative paths of the fuzzing build tries
  # other inputs in another folder.
  if [ "$mode" = runs ] && grep -qaF -e "$top/firmware/" -e "$top/platform/" -e "$top/sim/" "$exe"; then
    echo "run-fuzz: $exe holds the checkout's folder ($top); the inputs tried depend on it (configure $build again)" >&2
    [ "${CI:-}" = true ] && { failed=1; continue; }
  fi
  if [ "$mode" = runs ]; then
    if [ -z "$count" ] && [ -z "${runs[$n]:-}" ]; then echo "run-fuzz: no input count for $n in tools/run-fuzz.sh" >&2; failed=1; continue; fi
    # libFuzzer rereads the corpus folder every second and runs what it finds
    # new there, and purges the allocator each second once memory is high:
    # both at a point in the run that depends on the machine's speed.
    limit=(-runs="${count:-${runs[$n]}}" -reload=0 -purge_allocator_interval=-1)
  else
    limit=(-max_total_time="$mode")
  fi
  # /tmp rather than TMPDIR: the folder's name length is part of what the
  # target sees (its own path in /proc/self/maps).
  work=$(mktemp -d /tmp/float-fuzz.XXXXXXXX)
  mkdir "$work/corpus"
  [ -d "$top/fuzz/$n/corpus" ] && cp -r "$top/fuzz/$n/corpus/." "$work/corpus/"
  cp "$exe" "$work/fuzz_$n"
  log="$art/$n.log"
  (cd "$work" && env -i "${env[@]}" "${fixed[@]}" ./fuzz_"$n" corpus -seed=1 "${limit[@]}" -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$n-") >"$log" 2>&1
  rc=$?
  for f in "$work/$n-"*; do
    [ -e "$f" ] && mv "$f" "$art/" && echo "run-fuzz: $n left $art/$(basename "$f")" >&2
  done
  rm -rf "${out:?}/$n"
  mv "$work/corpus" "$out/$n"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  if [ $rc -eq 0 ]; then res=ok; else res="FAILED (see $log)"; failed=1; tail -n 40 "$log" >&2; fi
  printf '%-10s %12s %10s %8s  %s\n' "$n" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$res"
  rm -rf "$work"
  work=
done
exit $failed

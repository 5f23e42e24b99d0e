#!/usr/bin/env bash
# make bench: every benchmark program, one after the other; each prints its figures.
set -euo pipefail
build=${1:-build}
found=0
while IFS= read -r b; do
  found=1
  echo "== $(basename "$b")"
  "$b"
done < <(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort)
[ "$found" = 1 ] || echo "no benchmarks built"

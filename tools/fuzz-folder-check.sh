#!/usr/bin/env bash
# Checks that the fixed fuzz run does not depend on the folder of the
# checkout: clones this repository's HEAD (committed work only) into two
# folders whose paths differ in length, builds the fuzz targets in each and
# runs tools/run-fuzz.sh with the same count there. Passes when the fuzz
# binaries are byte for byte the same, neither holds its folder's name, and
# every target ends with the same coverage line and the same corpus.
#   tools/fuzz-folder-check.sh [MODE [name...]]
# MODE is run-fuzz.sh's: runs=N (runs=20000 when not given), or runs for the
# counts of make test.
# Takes two fuzz builds and two runs: minutes, so it is not part of make test.
set -euo pipefail
mode=${1:-runs=20000}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
base=$(mktemp -d /tmp/float-fuzz-folders.XXXXXX)
trap 'rm -rf "$base"' EXIT
dirs=("$base/a" "$base/some/much/longer/folder/for/the/same/checkout")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

for d in "${dirs[@]}"; do
  mkdir -p "$(dirname "$d")"
  git clone -q "$top" "$d"
  echo "== $d ($(git -C "$d" rev-parse --short HEAD))"
  cmake -S "$d" -B "$d/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOAT_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$base/cmake.log" 2>&1 \
    || { cat "$base/cmake.log" >&2; exit 1; }
  cmake --build "$d/build-fuzz" -j "$jobs" >"$base/build.log" 2>&1 || { tail -n 40 "$base/build.log" >&2; exit 1; }
  (cd "$d" && tools/run-fuzz.sh build-fuzz "$mode" "$@") | tee "$d.table" || true
done

bad=0
a=${dirs[0]} b=${dirs[1]}
for exe in "$a"/build-fuzz/fuzz/*/fuzz_*; do
  rel=${exe#"$a"/}
  for d in "$a" "$b"; do
    if grep -qaF "$d/" "$d/$rel"; then echo "FAIL: $d/$rel holds its folder's name" >&2; bad=1; fi
  done
  cmp -s "$exe" "$b/$rel" || { echo "FAIL: $rel differs between the folders" >&2; bad=1; }
done
if ! cmp -s "$a.table" "$b.table"; then
  echo "FAIL: the run's figures differ:" >&2
  diff "$a.table" "$b.table" >&2 || true
  bad=1
fi
for c in "$a"/build-fuzz/fuzz-corpus/*; do
  n=$(basename "$c")
  sa=$(cd "$c" && find . -type f | sort | xargs sha256sum | sha256sum | cut -c1-16)
  sb=$(cd "$b/build-fuzz/fuzz-corpus/$n" && find . -type f | sort | xargs sha256sum | sha256sum | cut -c1-16)
  echo "corpus $n: $(ls "$c" | wc -l) inputs, $sa in the first folder, $sb in the second"
  [ "$sa" = "$sb" ] || bad=1
done
[ $bad -eq 0 ] && echo "fuzz-folder-check: the same binaries, figures and corpora in both folders"
exit $bad

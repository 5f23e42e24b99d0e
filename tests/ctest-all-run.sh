#!/usr/bin/env bash
# CTest, failing when any test was skipped, disabled or not run: CTest itself
# passes a skipped test, and a skip hides a prerequisite that went missing.
#   tests/ctest-all-run.sh BUILD_DIR [CTEST_ARGS...]
set -uo pipefail
dir=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$dir" && ctest "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
if grep -E -e '^The following tests did not run:' -e '\*\*\*(Skipped|Not Run)' "$log" >/dev/null; then
  echo "FAIL: CTest in $dir reports tests that did not run (listed above); make test needs every test to run"
  exit 1
fi
if ! grep -E '^100% tests passed' "$log" >/dev/null; then
  echo "FAIL: CTest in $dir ran no tests or did not report them all passed"
  exit 1
fi

#!/usr/bin/env bash
# The long power-loss sweep: every scenario of the file system's power-cut
# tests, with the recovery after every cut cut again after each of its
# writes, and fsck.fat on every image those cuts leave (make test cuts the
# recovery at every tenth cut of the log session, and leaves fsck.fat to the
# first-level cuts). Prints the figures of each sweep.
#   tests/fatfs/powerloss-long.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOAT_TESTS=ON >/dev/null
fi
ninja -C "$build" fatfs_powercut_tests
start=$(date +%s)
FATFS_POWERLOSS=long "$build/tests/fatfs/fatfs_powercut_tests" --gtest_brief=1
echo "powerloss-long: passed in $(( $(date +%s) - start )) s"

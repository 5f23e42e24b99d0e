#!/usr/bin/env bash
# Compiles every firmware source, and the portable HAL, file system and SD
# driver under it, for the board's processor against our platform headers
# (compile only, no board port, no link). Keeps host-only code out of
# firmware/. The sources and flags are the Cortex-M7 image's own: this
# configures platform/m7 with its toolchain file, in a scratch tree, and
# builds its `portable` target.
#   tools/arm-compile-check.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake -S "$top/platform/m7" -B "$out" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/platform/m7/toolchain-arm-none-eabi.cmake" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" --target portable -j "${JOBS:-2}"
n=$(find "$out"/CMakeFiles/{firmware,fatfs,sd_driver,hal}.dir -name '*.obj' | wc -l)
echo "arm-compile-check: $n sources (firmware, HAL, FAT file system, SD driver) compile for the Cortex-M7"

#!/usr/bin/env bash
# Compiles every firmware source, and the portable HAL, file system and SD
# driver under it, for the board's processor against our
# platform headers (compile only). Keeps host-only code out of firmware/.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${ARM_CXX:-arm-none-eabi-g++}
flags=(-mcpu=cortex-m7 -mthumb -mfpu=fpv5-d16 -mfloat-abi=hard -std=c++17 -fno-exceptions -fno-rtti
       -Wall -Wextra -Werror -Wno-missing-field-initializers -Os -Iplatform/include)
for d in firmware/*/; do flags+=("-I$d"); done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=0
while IFS= read -r src; do
  "$CXX" "${flags[@]}" -c "$src" -o "$out/$(basename "$src").o"
  n=$((n + 1))
done < <(find firmware platform/hal platform/fatfs platform/sd -name '*.cpp' | sort)
echo "arm-compile-check: $n sources (firmware, HAL, FAT file system, SD driver) compile for the Cortex-M7"

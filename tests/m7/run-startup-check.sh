#!/usr/bin/env bash
# The start-up image on the emulated board: what it prints and its status.
set -uo pipefail
elf=$1
. "$(dirname "$0")/need.sh"
need qemu-system-arm timeout
out=$(timeout 60 qemu-system-arm -M mps2-an500 -nographic -monitor none -serial null \
      -semihosting-config enable=on,target=native -kernel "$elf" 2>&1)
status=$?
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -eq 3 ] || fail "exit status $status, expected 3 from main"
grep -qx "constructors 1 2 of 2" <<<"$out" || fail "static constructors"
grep -qx "data 1234 bss 0" <<<"$out" || fail ".data or .bss"
grep -qx "float \[ 10.25\]" <<<"$out" || fail "%f in newlib-nano's printf"
kb=$(sed -n 's/^heap refused after \([0-9]*\) KB$/\1/p' <<<"$out")
[ -n "$kb" ] || fail "the heap did not refuse cleanly"
# 128 KB of RAM less data, bss and the 4 KB stack: the heap has most of it.
[ "$kb" -ge 100 ] && [ "$kb" -lt 124 ] || fail "heap gave $kb KB"
echo "PASS"

#!/usr/bin/env bash
# No silent skips: an emulated-board test whose prerequisite is missing fails
# under CI=true and skips, saying why, elsewhere; and tests/ctest-all-run.sh,
# through which make test runs CTest, fails on a skipped test.
#   no_skips_test.sh TOP_SOURCE_DIR
set -uo pipefail
top=$1
tests=$top/tests/m7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # NAME STATUS TEXT -- COMMAND...
  local name=$1 want=$2 text=$3
  shift 4
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || [[ $out != *"$text"* ]]; then
    echo "FAIL: $name: status $status, expected $want with '$text'; output:"
    echo "$out" | tail -5
    failed=1
  else
    echo "ok: $name"
  fi
}

# A float-sim that cannot serve the instruments, and a PATH without QEMU.
printf '#!/bin/sh\necho "usage: float-sim [options]"\n' > "$work/float-sim"
chmod +x "$work/float-sim"
mkdir "$work/bin"
for p in bash env timeout python3 mkfs.fat mcopy mdir mtype fsck.fat dirname realpath rm mkdir sed cat; do
  ln -s "$(PATH=$PATH:/usr/sbin:/sbin command -v "$p")" "$work/bin/$p"
done
# The same with a stand-in QEMU, for the cases that must get past it.
cp -a "$work/bin" "$work/binq"
printf '#!/bin/sh
exit 1
' > "$work/binq/qemu-system-arm"
chmod +x "$work/binq/qemu-system-arm"
true > "$work/image.elf"

expect "float-sim without --serve-instruments, in CI" 1 "FAIL: this float-sim cannot serve" -- \
  env CI=true PATH="$work/binq" "$tests/run-emulated.sh" "$work/image.elf" "$work/run" "$work/float-sim"
expect "float-sim without --serve-instruments, outside CI" 77 "SKIP: this float-sim cannot serve" -- \
  env -u CI PATH="$work/binq" "$tests/run-emulated.sh" "$work/image.elf" "$work/run" "$work/float-sim"
expect "no QEMU, in CI (emulated run)" 1 "FAIL: qemu-system-arm not found" -- \
  env CI=true PATH="$work/bin" "$tests/run-emulated.sh" "$work/image.elf" "$work/run" "$work/float-sim"
expect "no QEMU, in CI (start-up)" 1 "FAIL: qemu-system-arm not found" -- \
  env CI=true PATH="$work/bin" "$tests/run-startup-check.sh" "$work/image.elf"
expect "no QEMU, outside CI" 77 "SKIP: qemu-system-arm not found" -- \
  env -u CI PATH="$work/bin" "$tests/run-startup-check.sh" "$work/image.elf"

# A CTest project with one passing test, and with a skipped one besides.
mkdir -p "$work/proj"
cat > "$work/proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME passes COMMAND true)
if(WITH_SKIP)
  add_test(NAME skips COMMAND sh -c "echo SKIP: for the check; exit 77")
  set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
endif()
CMAKE
cmake -S "$work/proj" -B "$work/pass" -DWITH_SKIP=OFF >/dev/null && cmake -S "$work/proj" -B "$work/skip" -DWITH_SKIP=ON >/dev/null ||
  { echo "FAIL: cannot configure the CTest project"; exit 1; }
expect "ctest-all-run.sh, every test passed" 0 "100% tests passed" -- "$top/tests/ctest-all-run.sh" "$work/pass"
expect "ctest-all-run.sh, a test skipped" 1 "FAIL: CTest in" -- "$top/tests/ctest-all-run.sh" "$work/skip"
[ "$failed" -eq 0 ] && echo "PASS"
exit "$failed"

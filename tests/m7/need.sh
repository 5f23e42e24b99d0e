# Sourced by the emulated-board tests. A missing program fails the test in
# CI (CI=true), where a skip would hide it; elsewhere the test is skipped
# (status 77) and says what is missing.
#   need PROGRAM... ; lacking REASON
lacking() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 (CI=true: a missing prerequisite fails the test)"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
need() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || lacking "$p not found on PATH"
  done
}

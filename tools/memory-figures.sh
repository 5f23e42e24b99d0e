#!/usr/bin/env bash
# Peak resident memory of one long float-sim run: prints the figures, judges
# nothing (a memory target is read from figures, not from a timed test).
#   tools/memory-figures.sh [DURATION] [FLOAT_SIM]
# DURATION defaults to 400d (about 15 minutes of host time on a 2-core
# machine); a shorter one with the same ratio shows the trend sooner.
set -euo pipefail
duration=${1:-400d}
sim=${2:-build/sim/float_sim/float-sim}
[ -x "$sim" ] || { echo "no float-sim at $sim (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# No card: the card's traffic is all in the first second; what can grow with
# the run's length is the simulator's own bookkeeping.
/usr/bin/time -f 'peak_rss_kb %M\nhost_s %e' "$sim" --no-card --utc 2021-03-05T14:22:30Z \
  --duration "$duration" >/dev/null 2>"$out" || true
echo "float-sim $sim, --duration $duration"
grep -E '^(peak_rss_kb|host_s) ' "$out"

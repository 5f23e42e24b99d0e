#!/usr/bin/env bash
# make run: the float on the simulated board, on the card image build/sdcard.img.
set -euo pipefail
build=${1:-build}
shift || true
exec "$build/sim/float_sim/float-sim" --card "$build/sdcard.img" "$@"

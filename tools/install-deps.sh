#!/usr/bin/env bash
# Installs what the build and the tests need, or says which apt-get line to run.
#   tools/install-deps.sh       everything: the tests, the board compile check
#   tools/install-deps.sh run   only what make run needs to build and run float-sim
#   tools/install-deps.sh plot  only what tools/plot-events.py needs
set -euo pipefail
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *"install ok installed"* ]]; }
if [ "${1:-}" = plot ]; then
# The system's own python3 (the plot script's interpreter) with matplotlib.
[ -x /usr/bin/python3 ]   || need+=(python3)
have_pkg python3-matplotlib || need+=(python3-matplotlib)
else
have_cmd cmake            || need+=(cmake)
have_cmd ninja            || need+=(ninja-build)
have_cmd g++              || need+=(g++)
have_cmd mdir             || need+=(mtools)
if [ "${1:-}" != run ]; then
have_pkg libgtest-dev     || need+=(libgtest-dev)
have_pkg libgmock-dev     || need+=(libgmock-dev)
have_cmd fsck.fat         || need+=(dosfstools)
have_cmd arm-none-eabi-g++ || need+=(gcc-arm-none-eabi)
have_pkg libstdc++-arm-none-eabi-newlib || need+=(libstdc++-arm-none-eabi-newlib)
have_cmd qemu-system-arm  || need+=(qemu-system-arm)
# QEMU's image tools: they judge the card image's lock.
have_cmd qemu-io          || need+=(qemu-utils)
have_cmd python3          || need+=(python3)
have_cmd clang++          || need+=(clang)
have_pkg libclang-rt-dev  || need+=(libclang-rt-dev)
# Real wires: pty pairs, the logic-analyser decoder, a real GNSS client.
have_pkg socat            || need+=(socat)
have_pkg sigrok-cli       || need+=(sigrok-cli)
have_pkg gpsd             || need+=(gpsd)
have_pkg gpsd-clients     || need+=(gpsd-clients)
# The event plot (tools/plot-events.py) and its test; groff renders the man page in its test.
have_pkg python3-matplotlib || need+=(python3-matplotlib)
have_cmd groff            || need+=(groff-base)
fi
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi

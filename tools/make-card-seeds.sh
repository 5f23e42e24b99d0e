#!/usr/bin/env bash
# Remakes the seed corpus of the card fuzz target (fuzz/card/corpus): the
# smallest FAT12, FAT16 and FAT32 volumes mkfs.fat makes, filled with mtools
# (/config.txt, a directory with a long-named file, a log directory), each
# stored in the target's sparse form: total sectors, then (sector, 512 bytes)
# for every sector that is not all zeros.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/fuzz/card/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
cd "$work"
printf 'interval=5\nmode=test\n' >config.txt
printf 'hello\n' >note.txt
make_one() {  # name, mkfs.fat options..., size in KiB last
  local name=$1
  shift
  mkfs.fat -C "$@" >/dev/null
  local img=${*: -2:1}
  mcopy -i "$img" config.txt ::/config.txt
  mmd -i "$img" ::/d ::/2021Mar05T142233
  mcopy -i "$img" note.txt "::/d/A long file name.txt"
  mcopy -i "$img" note.txt ::/2021Mar05T142233/MXQ001.000
  python3 - "$img" "$out/$name" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
n = len(data) // 512
out = [struct.pack('<I', n)]
for s in range(n):
    b = data[s * 512:(s + 1) * 512]
    if any(b):
        out.append(struct.pack('<I', s) + b)
open(sys.argv[2], 'wb').write(b''.join(out))
PY
}
mkdir -p "$out"
make_one fat12 -F 12 f12.img 64
make_one fat16 -F 16 -s 1 f16.img 2200
make_one fat32 -F 32 -s 1 f32.img 34000
ls -l "$out"

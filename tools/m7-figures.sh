#!/usr/bin/env bash
# Figures of the Cortex-M7 image (make m7-figures): flash and RAM by
# component, worst-case stack (static, and measured in an emulated run),
# heap high-water mark, and instructions per simulated second in the
# recovery loop with the CPU's duty cycle at 64 MHz.
#   tools/m7-figures.sh [BUILD_M7] [BUILD]   (FLOAT_SIM overrides the server)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
m7=$(realpath "${1:-build-m7}")
host=$(realpath "${2:-build}")
float_sim=${FLOAT_SIM:-$host/sim/float_sim/float-sim}
elf=$m7/float-m7.elf
work=$m7/figures
export PATH=$PATH:/usr/sbin:/sbin
rm -rf "$work" && mkdir -p "$work"

echo "== flash and RAM by component (bytes) =="
python3 "$top/tools/m7_sizes.py" "$m7/float-m7.map"
arm-none-eabi-size -A "$elf" | awk '$1 ~ /^\.(isr_vector|text|rodata|ARM\.exidx|init_array|data)$/ {f += $2}
  $1 ~ /^\.(data|bss)$/ {r += $2} $1 == "._heap" {h = $2} $1 == "._stack" {s = $2}
  END {printf "image: %d bytes of flash, %d of static RAM; reserved: heap %d, stack %d\n", f, r, h, s}'

# A traced run: one instruction per block, every block logged with its
# symbol. The window starts at a mark well inside the recovery loop.
mkfs.fat -F 32 -S 512 -s 1 -C "$work/card.img" 65536 >/dev/null
"$float_sim" --card "$work/host.img" --duration 1s > /dev/null 2>&1
mcopy -i "$work/host.img" ::/config.txt "$work/config.txt" && mcopy -i "$work/card.img" "$work/config.txt" ::/config.txt
"$float_sim" --serve-instruments --serve-on "unix:$work" 2> "$work/server.err" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "ctd on" "$work/server.err" 2>/dev/null && break; sleep 0.1; done
gnss=$(sed -n 's/^float-sim: gnss on //p' "$work/server.err")
ctd=$(sed -n 's/^float-sim: ctd on //p' "$work/server.err")
arm-none-eabi-nm "$elf" | awk '$2 ~ /[tT]/ {print $1, $3}' > "$work/starts.txt"
echo
echo "== instructions (QEMU trace, -icount shift=4: one instruction every 16 ns) =="
timeout 600 qemu-system-arm -M mps2-an500 -nographic -monitor none -singlestep -d exec,nochain \
  -icount shift=4,sleep=off \
  -chardev socket,id=gnss,path="$gnss" -chardev socket,id=ctd,path="$ctd" \
  -serial null -serial chardev:gnss -serial chardev:ctd \
  -semihosting-config enable=on,target=native,arg=float-m7,arg=card="$work/card.img",arg=run-ms=60000,arg=mark-ms=30000 \
  -kernel "$elf" 2>&1 >"$work/console.txt" | python3 "$top/tools/m7_trace.py" "$work/edges.txt" "$work/starts.txt"
grep -q "^S> " "$work/console.txt" || echo "(the traced run did not reach the recovery loop by the mark)"

echo
echo "== stack =="
python3 "$top/tools/m7_stack.py" "$elf" "$work/edges.txt" | tee "$work/stack.txt"
static=$(sed -n 's/^  all levels nested *\([0-9]*\) bytes.*/\1/p' "$work/stack.txt")
awk -v s="$static" 'BEGIN { printf "  margin to the 0x1000 reservation: %d bytes (%.1f %%)\n", 4096 - s, (4096 - s) * 100 / 4096 }'
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true

echo
echo "== measured in a two-minute emulated run (stack painted at reset) =="
"$top/platform/m7/tests/run-emulated.sh" "$elf" "$work/run" "$float_sim" > "$work/run.txt" || { cat "$work/run.txt"; exit 1; }
python3 - "$work/run/board.txt" <<'PY'
import re, sys
m = re.search(r"stack (\d+) of (\d+) bytes; heap (\d+) of (\d+) bytes", open(sys.argv[1]).read())
s, sr, h, hr = map(int, m.groups())
print(f"  stack high-water mark: {s} of {sr} bytes (margin {sr - s} bytes, {100 * (sr - s) // sr} %)")
print(f"  heap high-water mark: {h} of {hr} bytes reserved by the link (the layout asks at least 1280)")
PY

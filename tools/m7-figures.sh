#!/usr/bin/env bash
# Figures of the Cortex-M7 image (make m7-figures), as Markdown: flash and
# RAM by component; the chip's work by state and per simulated day, with the
# board's emulation apart, and the charge per day in Sleep and in Stop
# (tools/m7_trace.py and tools/m7_energy.py on a traced two-minute run);
# worst-case stack, static and measured, and the heap's high-water mark,
# each with its margin to its reservation. With OUT, the figures are also
# written there (docs/cortex-m7-figures.md is made so).
#   tools/m7-figures.sh [BUILD_M7] [BUILD] [OUT]   (FLOAT_SIM overrides the server)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
m7=$(realpath "${1:-build-m7}")
host=$(realpath "${2:-build}")
out=${3:-}
float_sim=${FLOAT_SIM:-$host/sim/float_sim/float-sim}
elf=$m7/float-m7.elf
work=$m7/figures
export PATH=$PATH:/usr/sbin:/sbin
rm -rf "$work" && mkdir -p "$work"
figures() {
echo "<!-- Made by tools/m7-figures.sh from an emulated run of $(git -C "$top" describe --always --dirty 2>/dev/null || echo "this tree"); do not edit. -->"
echo "# Cortex-M7 image: figures"
echo
echo "## Flash and RAM by component (bytes)"
echo
echo '```'
python3 "$top/tools/m7_sizes.py" "$m7/float-m7.map"
arm-none-eabi-size -A "$elf" | awk '$1 ~ /^\.(isr_vector|text|rodata|ARM\.exidx|init_array|data)$/ {f += $2}
  $1 ~ /^\.(data|bss)$/ {r += $2} $1 == "._heap" {h = $2} $1 == "._stack" {s = $2}
  END {printf "image: %d bytes of flash, %d of static RAM; reserved: heap %d, stack %d\n", f, r, h, s}'
echo '```'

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
echo "## The chip's work by state and per simulated day, and the charge"
echo
echo "From a QEMU trace of a two-minute run (\`-singlestep -d exec,nochain\`, every instruction with its function)."
echo
timeout 900 qemu-system-arm -M mps2-an500 -nographic -monitor none -singlestep -d exec,nochain \
  -icount shift=4,sleep=off \
  -chardev socket,id=gnss,path="$gnss" -chardev socket,id=ctd,path="$ctd" \
  -serial null -serial chardev:gnss -serial chardev:ctd \
  -semihosting-config enable=on,target=native,arg=float-m7,arg=card="$work/card.img",arg=run-ms=120000 \
  -kernel "$elf" 2>&1 >"$work/console.txt" |
  python3 "$top/tools/m7_trace.py" "$work/edges.txt" "$work/counts.json" "$work/starts.txt" "$elf" > "$work/trace.txt"
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
sed 's/^/    /' "$work/trace.txt"
echo
python3 "$top/tools/m7_energy.py" "$work/counts.json" "$top/tools/m7_currents.txt"

echo
echo "## Stack and heap"
echo
echo '```'
python3 "$top/tools/m7_stack.py" "$elf" "$work/edges.txt" | tee "$work/stack.txt"
echo '```'
echo
"$top/tests/m7/run-emulated.sh" "$elf" "$work/run" "$float_sim" > "$work/run.txt" || { cat "$work/run.txt"; exit 1; }
python3 - "$work/run/board.txt" "$work/stack.txt" <<'PY'
import re, sys
m = re.search(r"stack (\d+) of (\d+) bytes; heap (\d+) of (\d+) bytes", open(sys.argv[1]).read())
s, sr, h, hr = map(int, m.groups())
static = int(re.search(r"^  all levels nested *(\d+) bytes", open(sys.argv[2]).read(), re.M).group(1))
print("| reservation | size (bytes) | peak (bytes) | margin (bytes) | margin |")
print("|---|---:|---:|---:|---:|")
for what, peak, size in (("stack, static worst case, all levels nested", static, sr),
                         ("stack, measured (painted at reset, two-minute run)", s, sr),
                         ("heap, measured (two-minute run)", h, hr)):
    margin = size - peak
    flag = "" if margin * 4 >= size else " (below a quarter)"
    print(f"| {what} | {size} | {peak} | {margin} | {100 * margin / size:.1f} %{flag} |")
PY
}

if [ -n "$out" ]; then
  figures | tee "$work/figures.md"
  cp "$work/figures.md" "$out"
else
  figures
fi

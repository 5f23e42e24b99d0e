#!/usr/bin/env python3
"""Reads QEMU's one-instruction-per-block execution trace (-singlestep -d
exec,nochain) of the Cortex-M7 image from standard input. Writes the calls
seen (caller and callee, one pair a line) to the file named first, and prints
the instructions executed from the measurement mark to the end of the run,
with those spent polling a UART for an instrument's answer apart."""
import re
import sys

POLLING = {"HAL_UART_Receive", "HAL_UART_Transmit", "_ZN12_GLOBAL__N_19waitStateERN5board9CmsdkUartEmbmm"}


def main(edges_path, starts_path):
    starts = {}
    for line in open(starts_path):
        addr, name = line.split()
        starts[int(addr, 16) & ~1] = name
    handlers = set(n for n in starts.values() if n.endswith("_Handler") or n.endswith("_IRQHandler"))
    trace = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\] (\S+)")
    edges = set()
    prev = None
    total = 0
    marked = False
    window = 0
    polling = 0
    board_line = ""
    for line in sys.stdin:
        m = trace.match(line)
        if not m:
            if line.startswith("board:"):
                board_line = line.strip()
            continue
        total += 1
        pc = int(m.group(1), 16)
        name = m.group(2)
        if pc in starts and prev is not None and prev != name and name not in handlers:
            edges.add((prev, starts[pc]))
        prev = name
        if name == "board_window_mark":
            marked = True
        if marked:
            window += 1
            if name in POLLING:
                polling += 1
    with open(edges_path, "w") as f:
        for a, b in sorted(edges):
            f.write(f"{a} {b}\n")
    m = re.search(r"run ended at (\d+) ms.*mark at (\d+) ms", board_line)
    if not m or not marked:
        print("no measurement window in the trace")
        return 1
    seconds = (int(m.group(1)) - int(m.group(2))) / 1000.0
    work = window - polling
    print(f"instructions from reset to the end: {total}")
    print(f"recovery loop, {seconds:.0f} simulated s from the mark: {window} instructions, "
          f"{window / seconds:,.0f} per simulated second")
    print(f"  of which polling a UART for the CTD's echo: {polling / seconds:,.0f} per s "
          f"(set by the host's socket latency here; about 3 character times a sample on the board)")
    print(f"  the firmware's own work: {work / seconds:,.0f} per s, "
          f"a duty cycle of {100.0 * work / seconds / 64e6:.3f} % at 64 MHz (one instruction a cycle)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

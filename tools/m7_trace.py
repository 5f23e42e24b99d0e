#!/usr/bin/env python3
"""Reads QEMU's one-instruction-per-block execution trace (-singlestep -d
exec,nochain) of the Cortex-M7 image from standard input, from reset to the
end of the run. Writes the calls seen (caller and callee, one pair a line) to
the file named first, and the run's counts, split by state, as JSON to the
file named second; prints a summary.

Each instruction is put down to what the chip would do and what only the
emulated board does, by the functions active when it ran (followed as a call
stack: a function's first instruction enters it, reaching an instruction of a
function further down returns to it, and an exception handler's first
instruction starts a level of its own):
  - board emulation: semihosting (console, card, settings, exit), the
    receiver timeout done on the tick (the USART does it in hardware), the
    interrupt lines the board raises for peripherals, the run limit;
  - polling: the blocking HAL_UART_Transmit/Receive loops, whose length here
    is the host sockets' latency; the chip's figure uses each character's
    time on the line instead (the board reports them);
  - everything else, the firmware's and the HAL's work, in thread mode or
    under each exception handler, whose entries are counted.
The states: InitPlatform from reset to the first entry into the Recovery
state, Recovery from there to the end.

  m7_trace.py EDGES_OUT COUNTS_OUT STARTS ELF|handlers=ADDR,... < trace"""
import json
import re
import struct
import subprocess
import sys

EMULATION = ("_ZN11semihosting", "_ZN5board8uartTickEm", "_ZN5board4pendEi", "_ZN5board7linesOf",
             "_ZN5board8settingsEv", "_ZN5board13checkRunLimitEm", "_ZN5board13heapHighWaterEv",
             "_ZN5board14stackHighWaterEv", "board_window_mark")
POLLING = ("HAL_UART_Transmit", "HAL_UART_Receive")
RECOVERY_ENTRY = "_ZN13RecoveryState12doStateEntryEv"
STATES = ("InitPlatform", "Recovery")


def emulation_group(name):
    if name.startswith("_ZN5board8uartTick"):
        return "receiver timeout on the tick (board::uartTick)"
    if name.startswith("_ZN11semihosting"):
        return "semihosting"
    return "interrupt lines, settings, run limit"


def vector_handlers(elf):
    """The exception handlers' addresses from the vector table (reset aside),
    or as given: "handlers=ADDR,ADDR..." in hexadecimal."""
    if elf.startswith("handlers="):
        return {int(a, 16) & ~1 for a in elf[len("handlers="):].split(",")}
    raw = subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "-j", ".isr_vector", elf, "/dev/stdout"],
                         check=True, capture_output=True).stdout
    words = struct.unpack(f"<{len(raw) // 4}I", raw[:len(raw) // 4 * 4])
    return {w & ~1 for i, w in enumerate(words) if i >= 2 and w != 0}


def main(edges_path, counts_path, starts_path, elf):
    starts = {}
    for line in open(starts_path):
        addr, name = line.split()
        starts[int(addr, 16) & ~1] = name
    handler_pcs = vector_handlers(elf)
    emulation = {n for n in starts.values() if n.startswith(EMULATION)}
    trace = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\] (\S+)")

    edges = set()
    # Frames: [name, kind, level]; kind is "work", "emulation:GROUP" or "polling",
    # level the exception handler the frame runs under ("thread" outside).
    stack = [["", "work", "thread"]]
    state = 0
    counts = [dict(instructions={}, exceptions={}, polled_calls=0, delay_calls=0, ticks=0) for _ in STATES]
    cur = counts[0]
    prev = None
    total = 0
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
        top = stack[-1]
        if name != top[0] or (pc in handler_pcs and pc in starts and prev != name):
            entry = pc in starts
            if entry and prev is not None and prev != name and pc not in handler_pcs:
                edges.add((prev, starts[pc]))
            if entry and pc in handler_pcs:
                stack.append([name, "work", name])
                cur["exceptions"][name] = cur["exceptions"].get(name, 0) + 1
                if name == "SysTick_Handler":
                    cur["ticks"] += 1
            else:
                depth = None
                if not entry:
                    for i in range(len(stack) - 1, 0, -1):
                        if stack[i][0] == name:
                            depth = i
                            break
                if depth is not None:
                    del stack[depth + 1:]
                else:
                    below = stack[-1]
                    kind = below[1]
                    if name in emulation and not kind.startswith("emulation"):
                        kind = "emulation:" + emulation_group(name)
                    elif entry and name in POLLING and not kind.startswith("emulation"):
                        kind = "polling"
                    stack.append([name, kind, below[2]])
                    if len(stack) > 400:
                        del stack[1:200]
                    if entry:
                        if name in POLLING:
                            cur["polled_calls"] += 1
                        elif name == "HAL_Delay":
                            cur["delay_calls"] += 1
                        elif name == RECOVERY_ENTRY and state == 0:
                            state = 1
                            cur = counts[1]
        prev = name
        frame = stack[-1]
        key = frame[1] if frame[1] != "work" else "work:" + frame[2]
        cur["instructions"][key] = cur["instructions"].get(key, 0) + 1
    with open(edges_path, "w") as f:
        for a, b in sorted(edges):
            f.write(f"{a} {b}\n")
    m = re.search(r"run ended at (\d+) ms.*polled (\d+) characters, (\d+) us on the line", board_line)
    if not m or state == 0:
        print("the traced run did not reach the Recovery state and its end")
        return 1
    result = {"end_ms": int(m.group(1)), "polled_chars": int(m.group(2)), "polled_line_us": int(m.group(3)),
              "instructions": total, "states": dict(zip(STATES, counts))}
    with open(counts_path, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
    print(f"instructions from reset to the end of the run at {result['end_ms']} ms: {total:,}")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))

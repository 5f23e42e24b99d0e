#!/usr/bin/env python3
"""tools/m7_trace.py on a small hand-made trace: each instruction is put down
to the chip's work (by level), the board's emulation or the emulated polling
by the functions active when it ran; exceptions, polled transfers, waits and
ticks are counted by state."""
import json
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "m7_trace.py")

FUNCS = {  # name: start address
    "main": 0x100, "HAL_Delay": 0x200, "SysTick_Handler": 0x300, "HAL_IncTick": 0x340,
    "_ZN5board8uartTickEm": 0x380, "_ZN11semihosting5writeElPKvj": 0x400, "memcpy": 0x440,
    "HAL_UART_Transmit": 0x500, "HAL_GetTick": 0x540, "_ZN13RecoveryState12doStateEntryEv": 0x600,
    "USART2_IRQHandler": 0x700,
}


def trace(steps):
    """steps: (function, offset) pairs, one per instruction."""
    lines = []
    for i, (name, off) in enumerate(steps):
        pc = FUNCS[name] + off
        lines.append(f"Trace {i}: 0x7f00 [00000000/{pc:08x}/00000000/ff000000] {name}\n")
    return lines


def tick(at_main_offset):
    # SysTick taken in main: the handler, HAL_IncTick, the board's receiver
    # timeout, back in HAL_IncTick, back in the handler, return to main.
    return [("SysTick_Handler", 0), ("SysTick_Handler", 2), ("HAL_IncTick", 0), ("HAL_IncTick", 2),
            ("_ZN5board8uartTickEm", 0), ("_ZN5board8uartTickEm", 2), ("_ZN5board8uartTickEm", 4),
            ("HAL_IncTick", 4), ("SysTick_Handler", 4), ("main", at_main_offset)]


STEPS = (
    [("main", 0), ("main", 2)]
    # a console write through semihosting, with a library call inside it
    + [("_ZN11semihosting5writeElPKvj", 0), ("memcpy", 0), ("memcpy", 2), ("_ZN11semihosting5writeElPKvj", 4),
       ("main", 4)]
    # a wait with a tick in it
    + [("HAL_Delay", 0), ("HAL_Delay", 2), ("HAL_Delay", 4)]
    + tick(6)
    # into the Recovery state
    + [("_ZN13RecoveryState12doStateEntryEv", 0), ("_ZN13RecoveryState12doStateEntryEv", 2), ("main", 8)]
    # a polled transfer spinning on the tick, with an interrupt from the CTD link in it
    + [("HAL_UART_Transmit", 0), ("HAL_GetTick", 0), ("HAL_GetTick", 2), ("HAL_UART_Transmit", 4),
       ("USART2_IRQHandler", 0), ("USART2_IRQHandler", 2), ("HAL_UART_Transmit", 6), ("main", 10)]
    + tick(12)
    + [("main", 14)]
)

EXPECTED = {
    "InitPlatform": {"instructions": {"work:thread": 2 + 1 + 3 + 1, "emulation:semihosting": 4,
                                      "work:SysTick_Handler": 6,
                                      "emulation:receiver timeout on the tick (board::uartTick)": 3},
                     "exceptions": {"SysTick_Handler": 1}, "polled_calls": 0, "delay_calls": 1, "ticks": 1},
    "Recovery": {"instructions": {"work:thread": 2 + 1 + 1 + 1 + 1, "polling": 5, "work:USART2_IRQHandler": 2,
                                  "work:SysTick_Handler": 6,
                                  "emulation:receiver timeout on the tick (board::uartTick)": 3},
                 "exceptions": {"SysTick_Handler": 1, "USART2_IRQHandler": 1}, "polled_calls": 1,
                 "delay_calls": 0, "ticks": 1},
}


def main():
    with tempfile.TemporaryDirectory() as d:
        starts = os.path.join(d, "starts.txt")
        with open(starts, "w") as f:
            for name, addr in FUNCS.items():
                f.write(f"{addr:08x} {name}\n")
        text = "".join(trace(STEPS)) + "board: run ended at 2 ms; stack 1 of 2 bytes; heap 1 of 2 bytes; " \
            "mark at 0 ms; polled 1 characters, 1041 us on the line\n"
        counts = os.path.join(d, "counts.json")
        handlers = "handlers=" + ",".join(f"{FUNCS[h]:x}" for h in ("SysTick_Handler", "USART2_IRQHandler"))
        r = subprocess.run([sys.executable, TOOL, os.path.join(d, "edges.txt"), counts, starts, handlers],
                           input=text, capture_output=True, text=True)
        if r.returncode != 0:
            print("FAIL: m7_trace.py ended with", r.returncode, r.stdout, r.stderr)
            return 1
        got = json.load(open(counts))
        failed = 0
        for state, want in EXPECTED.items():
            if got["states"][state] != want:
                failed = 1
                print(f"FAIL: {state}:\n  got      {got['states'][state]}\n  expected {want}")
        if got["instructions"] != len(STEPS) or got["polled_line_us"] != 1041:
            failed = 1
            print("FAIL: totals", got["instructions"], got["polled_line_us"])
        edges = open(os.path.join(d, "edges.txt")).read().split("\n")
        for edge in ("main HAL_Delay", "HAL_UART_Transmit HAL_GetTick", "_ZN11semihosting5writeElPKvj memcpy"):
            if edge not in edges:
                failed = 1
                print("FAIL: no call edge", edge)
        print("FAIL" if failed else "PASS")
        return failed


if __name__ == "__main__":
    sys.exit(main())

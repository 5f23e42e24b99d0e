#!/usr/bin/env python3
"""compare_console.py on small consoles: every line of the emulated run
counts, wherever it is, and the host run must cover the emulated one."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def console(cycles, late_fix=0, last=None):
    lines = ["Logger constructor", "Start state machine cycle: Time Is Not Set"]
    lines += ["Start state machine cycle: Time Is Not Set"] * late_fix
    lines += ["About to set:  3- 5-2021  14:22:30", "Time difference milliseconds (old - new): -2147483648"]
    for i in range(cycles):
        lines.append(f"Start state machine cycle: 2021-03-05T14:{22 + i // 60:02d}:{i % 60:02d}.0{i % 10}0")
        lines.append("Processing CTD msg")
        lines.append(f"S> \r SBE41cp \r {i * 0.05 + (late_fix % 3) * 0.01:6.2f}")
    if last is not None:
        lines[-2] = last
    return "\n".join(lines) + "\n"


CASES = [
    # name, host, emulated, passes
    ("the same run", console(70), console(70), True),
    ("a later fix and fewer cycles", console(90), console(70, late_fix=5), True),
    ("a changed character on the last line", console(90), console(70, last="Processing CTD msG"), False),
    ("a changed character on the first line", console(90), console(70).replace("Logger constructor", "Logger construktor"), False),
    ("an emulated run longer than the host run", console(70), console(90), False),
    ("a changed character in a set-clock line", console(90), console(70).replace("  3- 5-2021", "  3/ 5-2021"), False),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for name, host, emu, passes in CASES:
            h, e = os.path.join(d, "host.txt"), os.path.join(d, "emu.txt")
            open(h, "w").write(host)
            open(e, "w").write(emu)
            r = subprocess.run([sys.executable, os.path.join(HERE, "compare_console.py"), h, e],
                               capture_output=True, text=True)
            if (r.returncode == 0) != passes:
                failed += 1
                print(f"FAIL: {name}: status {r.returncode}\n{r.stdout}")
            else:
                print(f"ok: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""compare_console.py on small consoles and event logs: every line and
every event of the emulated run counts, wherever it is, and the host run
must cover the emulated one."""
import json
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


def events(cycles, late_fix=0, interleave=False, change=None):
    """An event log of a run like console()'s: the firmware's events and the
    links' lines, at times that differ with the fix."""
    t = 0.3 + late_fix * 1.5
    ev = [{"t": 0, "event": "options", "args": [], "version": "0"}, {"t": 0.02, "event": "state_entry", "state": "InitPlatform"}]
    ev += [{"t": 0.03 + 1.5 * i, "event": "gnss_request", "line": "$PUBX,04*37"} for i in range(late_fix + 1)]
    ev.append({"t": t, "event": "gnss_reply", "line": f"$PUBX,04,1422{30 + late_fix}.00,050321,483750.00*1{late_fix}"})
    ev.append({"t": t, "event": "clock_set", "old": "2000-01-01T00:00:00.160", "new": "2021-03-05T14:22:30.000"})
    ev.append({"t": t, "event": "log_record", "record": f"$stmch\t2021-03-05T14:22:3{late_fix % 10}.060\tInitPlatform\tx",
               "written": True, "fresult": 0})
    ev.append({"t": t, "event": "state_entry", "state": "Recovery"})
    for i in range(cycles):
        c = t + 1 + i
        link = [{"t": c, "event": "ctd_request", "line": "fp"},
                {"t": c + 0.03, "event": "ctd_reply", "line": f"fp\r{i * 0.05 + late_fix:8.2f}\r\nS>"}]
        fw = [{"t": c + 0.01, "event": "ctd_cycle"},
              {"t": c + 0.02, "event": "ctd_sample", "pressure_dbar": i * 0.05 + late_fix}]
        # The firmware's line may come before or after the wire's, as the
        # emulated run's console and links reach the server apart.
        ev += fw + link if interleave else link + fw
    if change:
        ev = [json.loads(json.dumps(e).replace(*change)) for e in ev]
    return "".join(json.dumps(e) + "\n" for e in ev)


CASES = [
    # name, host, emulated, passes
    ("the same run", console(70), console(70), True),
    ("a later fix and fewer cycles", console(90), console(70, late_fix=5), True),
    ("a changed character on the last line", console(90), console(70, last="Processing CTD msG"), False),
    ("a changed character on the first line", console(90), console(70).replace("Logger constructor", "Logger construktor"), False),
    ("an emulated run longer than the host run", console(70), console(90), False),
    ("a changed character in a set-clock line", console(90), console(70).replace("  3- 5-2021", "  3/ 5-2021"), False),
    # with the event logs: host console, emulated console, host events, emulated events
    ("the same events", console(90), console(70), events(90), events(70), True),
    ("events at other times, in another order between streams, after a later fix",
     console(90), console(70), events(90), events(70, late_fix=3, interleave=True), True),
    ("a changed character in a record", console(90), console(70), events(90),
     events(70, change=("InitPlatform\\tx", "InitPlatform\\ty")), False),
    ("a changed character on a link only", console(90), console(70), events(90), events(70, change=('"fp"', '"fP"')),
     False),
    ("a changed state name", console(90), console(70), events(90), events(70, change=('"Recovery"', '"Recovary"')),
     False),
    ("no events on a link", console(90), console(70), events(90),
     "".join(l + "\n" for l in events(70).split("\n") if l and "ctd_re" not in l), False),
    ("a reply run into the next request", console(90), console(70), events(90),
     events(70, change=('"fp\\r', '"fp\\rfp')), True),
    ("more events than the host run", console(90), console(70), events(60), events(70), False),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for name, *texts, passes in CASES:
            paths = [os.path.join(d, f) for f in ("host.txt", "emu.txt", "host.jsonl", "emu.jsonl")[:len(texts)]]
            for path, text in zip(paths, texts):
                open(path, "w").write(text)
            r = subprocess.run([sys.executable, os.path.join(HERE, "compare_console.py")] + paths,
                               capture_output=True, text=True)
            if (r.returncode == 0) != passes:
                failed += 1
                print(f"FAIL: {name}: status {r.returncode}\n{r.stdout}")
            else:
                said = [l for l in r.stdout.split("\n") if l and not l.startswith(" ")]
                print(f"ok: {name}: {said[-1] if said else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

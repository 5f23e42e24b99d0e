#!/usr/bin/python3
"""tools/plot-events.py on a real run's event log, and on a log cut mid-line:
a PNG comes out; the UTC axis, the fixes and the title are read right.

  plot_test.py FLOAT_SIM SOURCE_DIR
"""
import importlib.util
import os
import subprocess
import sys
import tempfile


def main():
    sim, source = sys.argv[1:3]
    script = os.path.join(source, "tools", "plot-events.py")
    spec = importlib.util.spec_from_loader("plot_events", loader=None)
    plot = importlib.util.module_from_spec(spec)
    with open(script, encoding="utf-8") as f:
        exec(compile(f.read(), script, "exec"), plot.__dict__)
    failed = []

    def check(what, ok):
        if not ok:
            failed.append(what)

    # The float's UTC at virtual time 0: from the clock once set.
    check("UTC from the clock",
          plot.utc_at_zero([{"t": 0, "event": "power_up", "utc_unix": 5},
                            {"t": 0.5, "event": "clock_set", "new": "2021-03-05T14:22:30.000"}]) == 1614954149.5)
    check("UTC from power-up", plot.utc_at_zero([{"t": 0, "event": "power_up", "utc_unix": 5}]) == 5.0)
    check("PUBX,00 with a fix", plot.fix_of("$PUBX,00,142230.00,1000.00000,S,14000.00000,W,2.104,G3,3.3") is True)
    check("PUBX,00 without", plot.fix_of("$PUBX,00,142230.00,0000.00000,N,00000.00000,E,0.000,NF,5303302") is False)
    check("RMC valid", plot.fix_of("$GPRMC,235957.00,A,3351.42720,S,15112.91860,E,0.021,,010622,,,A*61") is True)
    check("another line", plot.fix_of("$PUBX,04,142230.00,050321,483750.00") is None)
    check("options as the title",
          plot.title_of([{"t": 0, "event": "options", "args": ["--duration", "1h"]}], "x") == "float-sim --duration 1h")

    with tempfile.TemporaryDirectory(prefix="float-plot-") as tmp:
        events = os.path.join(tmp, "run.jsonl")
        run = subprocess.run([sim, "--card", os.path.join(tmp, "c.img"), "--utc", "2021-03-05T14:22:30Z",
                              "--duration", "30s", "--at", "5s:card-out", "--events", events],
                             stdin=subprocess.DEVNULL, capture_output=True)
        check("the run", run.returncode == 0)
        with open(events, "a", encoding="utf-8") as f:
            f.write('{"t": 30.5, "event": "ctd_sa')  # a run killed mid-line
        png = os.path.join(tmp, "run.png")
        drawn = subprocess.run([script, events, png], capture_output=True, text=True)
        check("the plot: " + drawn.stderr, drawn.returncode == 0)
        check("the cut line named", "is not a whole JSON line" in drawn.stderr)
        with open(png, "rb") as f:
            check("a PNG", f.read(8) == b"\x89PNG\r\n\x1a\n")
    if failed:
        print("failed: " + "; ".join(failed))
        return 1
    print("plot-events.py: all checks met")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Draws a float-sim event log (--events FILE) as a PNG: the pressure the
float reports from its CTD over time, and the state timeline beneath it
with the log records (filled: on the card; open: refused).

usage: tools/plot-events.py EVENTS.jsonl OUT.png

Needs matplotlib (Debian: apt-get install python3-matplotlib).
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    events = load(sys.argv[1])
    end = max((e["t"] for e in events), default=0.0)
    scale, unit = (60.0, "min") if end > 600 else (1.0, "s")

    samples = [(e["t"] / scale, e["pressure_dbar"]) for e in events if e["event"] == "ctd_sample"]
    spans, open_state = [], {}
    for e in events:
        if e["event"] == "state_entry":
            open_state[e["state"]] = e["t"]
        elif e["event"] == "state_exit" and e["state"] in open_state:
            spans.append((e["state"], open_state.pop(e["state"]), e["t"]))
    for state, t0 in open_state.items():
        spans.append((state, t0, end))
    states = sorted({s for s, _, _ in spans}, key=lambda s: min(t for n, t, _ in spans if n == s))
    records = [(e["t"] / scale, e["written"]) for e in events if e["event"] == "log_record"]
    clock = [e["t"] / scale for e in events if e["event"] == "clock_set"]

    fig, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(8, 4), gridspec_kw={"height_ratios": [3, 1]}, constrained_layout=True
    )
    if samples:
        top.plot([t for t, _ in samples], [p for _, p in samples], ".-", ms=2, lw=1)
    top.set_ylabel("pressure (dbar)")
    top.invert_yaxis()
    top.set_title("float-sim: CTD pressure and states")
    top.grid(alpha=0.3)

    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, state in enumerate(states):
        bars = [(t0 / scale, (t1 - t0) / scale) for s, t0, t1 in spans if s == state]
        bottom.broken_barh(bars, (i - 0.4, 0.8), color=colours[i % len(colours)])
    for t, ok in records:
        bottom.plot(t, -0.9, "v", color="k", mfc="k" if ok else "none", ms=5)
    for t in clock:
        bottom.axvline(t, color="grey", lw=0.8, ls="--")
    bottom.set_yticks(range(len(states)), states)
    bottom.set_ylim(-1.3, max(len(states), 1) - 0.5)
    bottom.set_xlabel(f"virtual time ({unit}); dashed: clock set; triangles: log records")
    fig.savefig(sys.argv[2], dpi=80)


if __name__ == "__main__":
    main()

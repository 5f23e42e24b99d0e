#!/usr/bin/python3
"""Draws a float-sim event log (--events FILE) as a PNG, on UTC: the pressure
the float reports from its CTD, and beneath it the state timeline with the
GNSS fixes, the log records, the card errors and the injected faults.

usage: tools/plot-events.py EVENTS.jsonl OUT.png
       make plot EVENTS=EVENTS.jsonl OUT=OUT.png   (installs matplotlib first)

The axis is the float's UTC (from its clock once set, otherwise the
receiver's UTC at power-up), in hours for a run of up to three days and in
days beyond. Marks on the timeline:
  fix (filled up-triangle) / no fix (open): the receiver's position replies
  record (filled down-triangle) / refused (open): the log records
  x: a card error;  vertical red line: an injected fault, named;  dashed: clock set
The run's options are the title. A log cut short (a run killed mid-line) is
drawn up to its last whole line.

Needs matplotlib (Debian: python3-matplotlib; tools/install-deps.sh plot).
"""
import datetime
import json
import sys
import textwrap

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.dates as mdates  # noqa: E402
    import matplotlib.pyplot as plt  # noqa: E402
except ImportError:
    sys.exit("plot-events.py needs matplotlib: run tools/install-deps.sh plot (or make plot), "
             "or apt-get install python3-matplotlib")


def load(path):
    events = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                events.append(json.loads(line))
            except json.JSONDecodeError:
                print(f"plot-events.py: {path}:{n} is not a whole JSON line; drawn up to the line before",
                      file=sys.stderr)
                break
    return events


def utc_at_zero(events):
    """UTC at virtual time 0, in seconds since 1970."""
    for e in events:
        if e.get("event") == "clock_set":
            try:
                t = datetime.datetime.strptime(e["new"], "%Y-%m-%dT%H:%M:%S.%f")
                return t.replace(tzinfo=datetime.timezone.utc).timestamp() - e["t"]
            except (KeyError, ValueError):
                pass
    for e in events:
        if e.get("event") == "power_up" and "utc_unix" in e:
            return float(e["utc_unix"])
    return 0.0


def title_of(events, path):
    for e in events:
        if e.get("event") == "options" and isinstance(e.get("args"), list):
            return "float-sim " + " ".join(e["args"])
    for e in events:
        if e.get("event") == "power_up":
            bits = ["--card " + e["card"] if e.get("card") else "--no-card"]
            if e.get("snapshot"):
                bits.append("--snapshot")
            return "float-sim " + " ".join(bits) + "  (" + path + ")"
    return "float-sim (" + path + ")"


def faults_of(events):
    """(t, name) of each injected fault: the event log's own fault events."""
    out = []
    for e in events:
        if e.get("event") == "fault":
            out.append((e["t"], e.get("fault", "fault")))
    return out


def fix_of(line):
    """True for a position reply with a fix, False without, None for another line."""
    f = line.split(",")
    if line.startswith("$PUBX,00,") and len(f) > 8:
        return f[8] not in ("NF", "")
    if line[3:6] == "GGA" and len(f) > 6:
        return f[6] not in ("0", "")
    if line[3:6] == "RMC" and len(f) > 2:
        return f[2] == "A"
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    path, out = sys.argv[1:]
    events = load(path)
    if not events:
        sys.exit(f"plot-events.py: {path} holds no events")
    end = max((e.get("t", 0.0) for e in events), default=0.0)
    zero = utc_at_zero(events)

    def when(t):
        return datetime.datetime.fromtimestamp(zero + t, tz=datetime.timezone.utc)

    days = end > 3 * 86400
    samples = [(when(e["t"]), e["pressure_dbar"]) for e in events if e.get("event") == "ctd_sample"]
    spans, open_state = [], {}
    for e in events:
        if e.get("event") == "state_entry":
            open_state[e["state"]] = e["t"]
        elif e.get("event") == "state_exit" and e.get("state") in open_state:
            spans.append((e["state"], open_state.pop(e["state"]), e["t"]))
    for state, t0 in open_state.items():
        spans.append((state, t0, end))
    states = sorted({s for s, _, _ in spans}, key=lambda s: min(t for n, t, _ in spans if n == s))
    records = [(when(e["t"]), e.get("written")) for e in events if e.get("event") == "log_record"]
    clock = [when(e["t"]) for e in events if e.get("event") == "clock_set"]
    fixes = []
    for e in events:
        if e.get("event") == "gnss_reply":
            fix = fix_of(e.get("line", ""))
            if fix is not None:
                fixes.append((when(e["t"]), fix))
    card_errors = [when(e["t"]) for e in events if e.get("event") == "card_error"]
    faults = [(when(t), name) for t, name in faults_of(events)]

    fig, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(10, 4.8), gridspec_kw={"height_ratios": [3, 2]}, constrained_layout=True
    )
    if samples:
        top.plot([t for t, _ in samples], [p for _, p in samples], ".-", ms=2, lw=1)
    top.set_ylabel("pressure (dbar)")
    top.invert_yaxis()
    title = title_of(events, path)
    lines = textwrap.wrap(title, 120)
    top.set_title("\n".join(lines[:2]) + (" ..." if len(lines) > 2 else ""), fontsize=9)
    top.grid(alpha=0.3)

    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    span_days = 1.0 / 86400.0
    for i, state in enumerate(states):
        bars = [(mdates.date2num(when(t0)), max((t1 - t0) * span_days, 1e-9)) for s, t0, t1 in spans if s == state]
        bottom.broken_barh(bars, (i - 0.4, 0.8), color=colours[i % len(colours)])
    rows = {"faults": -1, "card": -2, "records": -3, "fixes": -4}
    for t, ok in fixes:
        bottom.plot(t, rows["fixes"], "^", color="tab:green", mfc="tab:green" if ok else "none", ms=5)
    for t, ok in records:
        bottom.plot(t, rows["records"], "v", color="k", mfc="k" if ok else "none", ms=5)
    for t in card_errors:
        bottom.plot(t, rows["card"], "x", color="tab:red", ms=6)
    for t, name in faults:
        for ax in (top, bottom):
            ax.axvline(t, color="tab:red", lw=0.8)
        bottom.annotate(name, (t, rows["faults"]), xytext=(2, 0), textcoords="offset points", fontsize=7,
                        color="tab:red", va="center")
    for t in clock:
        bottom.axvline(t, color="grey", lw=0.8, ls="--")
    labels = {rows["faults"]: "faults", rows["card"]: "card errors", rows["records"]: "log records",
              rows["fixes"]: "GNSS fixes"}
    ticks = sorted(labels) + list(range(len(states)))
    bottom.set_yticks(ticks, [labels.get(k, states[k] if k >= 0 else "") for k in ticks], fontsize=8)
    bottom.set_ylim(-4.6, max(len(states), 1) - 0.5)

    locator = mdates.AutoDateLocator(minticks=3, maxticks=9)
    bottom.xaxis.set_major_locator(locator)
    bottom.xaxis.set_major_formatter(mdates.DateFormatter("%Y-%m-%d" if days else "%m-%d %H:%M"
                                                          if end > 86400 else "%H:%M:%S" if end < 600 else "%H:%M"))
    start = when(0.0)
    bottom.set_xlim(start, when(end) if end > 0 else when(1.0))
    unit = "days" if days else "hours"
    bottom.set_xlabel(f"UTC ({unit}), from {start:%Y-%m-%d %H:%M:%S}; dashed: clock set")
    fig.savefig(out, dpi=80)


if __name__ == "__main__":
    main()

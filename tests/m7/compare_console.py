#!/usr/bin/env python3
"""Compares the emulated run's console with a host run's of the same length
and options: every line of the emulated run, in order, against the host
run's, once timestamps, clock readings, receiver sentences and pressures are
set aside and repeated cycle lines are taken as one. The instruments are
served in real time while the emulated board skips its idle time, so the
emulated run reaches its fix, and then each cycle, later in its own time:
it covers a prefix of the host run, which must hold it whole. The emulated
run must reach the recovery loop and its CTD samples must carry their
pressure values.

Given the two runs' event logs too (float-sim --events; the emulated run's
from the float-sim that serves its instruments and reads its console), the
events both boards report are compared the same way: the firmware's events
in their order, and the requests it sends on each link in theirs, with the
same fields set aside; each of the emulated run's sequences must be the
start of the host run's, and none may be empty.

  compare_console.py HOST_CONSOLE EMU_CONSOLE [HOST_EVENTS EMU_EVENTS]"""
import datetime
import json
import re
import sys

SAMPLE = re.compile(r"^S> \r SBE41cp \r +-?\d+\.\d\d$")


def normalise(path):
    text = open(path, "rb").read().decode("latin-1")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the text's closing line feed
    out = []
    # Only the varying fields are replaced, never a whole line's rest, so that
    # any other character of a message counts.
    for line in lines:
        line = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}|Time Is Not Set", "<time>", line)
        line = re.sub(r"\$PUBX,[^\r\n]*", "<sentence>", line)
        line = re.sub(r"/\d{4}[A-Z][a-z]{2}\d\dT\d{6}", "/<dir>", line)
        line = re.sub(r"About to set: ( ?\d|\d\d)-( ?\d|\d\d)-\d{4}  \d\d:\d\d:\d\d$", "About to set: <time>", line)
        line = re.sub(r"\(old - new\): -?\d+$", "(old - new): <ms>", line)
        line = re.sub(r"SBE41cp \r +-?\d+\.\d\d$", "SBE41cp \r <pressure>", line)
        if out and line == out[-1] and line.startswith("Start state machine cycle"):
            continue
        out.append(line)
    return out, text


# The events both boards report, by the stream whose order they keep: the
# firmware's (read from its console) and the requests it sends on each link
# (from the wire taps). The models' replies are left out: served in real time
# to a board that skips its idle time, they meet requests that come faster
# than on the float (a CTD echo runs into the next command), and what the
# firmware took of them is in its own gnss_time and gnss_position. The rest
# come from the host's own models (the clock set, the card's traffic,
# faults), which the emulated board keeps to itself.
STREAMS = {
    "firmware": {"state_entry", "state_exit", "state_action", "gnss_time", "gnss_position", "log_record",
                 "ctd_cycle", "ctd_sample", "card_error", "error"},
    "gnss link": {"gnss_request"},
    "ctd link": {"ctd_request"},
}
# The firmware asks the receiver again when no answer came in time, and how
# soon the served one answers goes with the wall clock: a repeated request
# counts once. The CTD's command goes out once every exchange cycle.
COLLAPSED = {"gnss link"}


def set_aside(text):
    text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}|Time Is Not Set", "<time>", text)
    text = re.sub(r"\$PUBX,(\d\d),[^\r\n]*", r"$PUBX,\1,<fields>", text)
    text = re.sub(r"/\d{4}[A-Z][a-z]{2}\d\dT\d{6}", "/<dir>", text)
    # A value's width moves with its size: its padding goes with it.
    return re.sub(r" *-?\d+\.\d\d\b", " <number>", text)


def event_streams(path):
    streams = {name: [] for name in STREAMS}
    with open(path, encoding="utf-8") as f:
        for n, text in enumerate(f, 1):
            e = json.loads(text)
            e.pop("t")
            if e["event"] == "ctd_sample":
                e["pressure_dbar"] = "<pressure>"
            e = {k: set_aside(v) if isinstance(v, str) else v for k, v in e.items()}
            line = json.dumps(e, sort_keys=True)
            for name, events in STREAMS.items():
                if e["event"] in events:
                    seq = streams[name]
                    if not (name in COLLAPSED and seq and seq[-1] == line):
                        seq.append(line)
    return streams


def compare_events(host_path, emu_path):
    host, emu = event_streams(host_path), event_streams(emu_path)
    said = []
    for name in STREAMS:
        h, e = host[name], emu[name]
        if not e:
            print(f"events: the emulated run reports nothing on the {name}")
            return None
        if len(e) > len(h):
            print(f"events: the emulated run has {len(e)} on the {name}, more than the host run's {len(h)}")
            return None
        for i in range(len(e)):
            if h[i] != e[i]:
                print(f"events: {name} event {i + 1} differs:\n  host:     {h[i]}\n  emulated: {e[i]}")
                return None
        said.append(f"{len(e)} on the {name}")
    if '"state": "Recovery"' not in " ".join(l for l in emu["firmware"] if '"state_entry"' in l):
        print("events: the emulated run never enters Recovery")
        return None
    return "events: " + ", ".join(said) + ", each the start of the host run's"


def seconds(stamp):
    t = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f")
    return t.timestamp()


def main():
    host, _ = normalise(sys.argv[1])
    emu, emu_text = normalise(sys.argv[2])
    samples = [l for l in emu_text.split("\n") if l.startswith("S> ")]
    if len(samples) < 3:
        print(f"only {len(samples)} CTD samples on the emulated console")
        return 1
    bad = [s for s in samples if not SAMPLE.match(s)]
    if bad:
        print("CTD samples without their values:", repr(bad[0]))
        return 1
    # The RTC keeps time on the board: the cycle lines' timestamps never go
    # back and span most of the run once the clock is set.
    stamps = re.findall(r"^Start state machine cycle: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})", emu_text, re.M)
    if stamps != sorted(stamps):
        print("cycle timestamps go back in time")
        return 1
    span = seconds(stamps[-1]) - seconds(stamps[0]) if stamps else 0
    if span < 60:
        print(f"cycle timestamps span only {span:.3f} s")
        return 1
    if len(emu) > len(host):
        print(f"the emulated run has {len(emu)} lines, more than the host run's {len(host)}: "
              "the host run no longer covers it")
        return 1
    for i in range(len(emu)):
        if host[i] != emu[i]:
            print(f"line {i + 1} differs:\n  host:     {host[i]!r}\n  emulated: {emu[i]!r}")
            return 1
    print(f"console: all {len(emu)} lines of the emulated run in the host run's order "
          f"(the host run goes on for {len(host) - len(emu)} more); {len(samples)} CTD samples with values; "
          f"the clock ran {span:.1f} s")
    if len(sys.argv) > 3:
        said = compare_events(sys.argv[3], sys.argv[4])
        if said is None:
            return 1
        print(said)
    return 0


if __name__ == "__main__":
    sys.exit(main())

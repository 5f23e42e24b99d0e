#!/usr/bin/env python3
"""Compares the emulated run's console with a host run's of the same length
and options: every line of the emulated run, in order, against the host
run's, once timestamps, clock readings, receiver sentences and pressures are
set aside and repeated cycle lines are taken as one. The instruments are
served in real time while the emulated board skips its idle time, so the
emulated run reaches its fix, and then each cycle, later in its own time:
it covers a prefix of the host run, which must hold it whole. The emulated
run must reach the recovery loop and its CTD samples must carry their
pressure values."""
import datetime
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
    return 0


if __name__ == "__main__":
    sys.exit(main())

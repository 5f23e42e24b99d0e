#!/usr/bin/env python3
"""float-sim's man page and bash completion against its --help: every option
that --help names is in both, the completion offers exactly those options,
completes their listed values, and the man page renders without a warning.

  help_test.py FLOAT_SIM COMPLETION
"""
import os
import re
import subprocess
import sys


def options_in_help(text):
    names = set()
    for line in text.splitlines():
        if re.match(r"^  (--|@)", line):
            head = re.split(r"\s{2,}", line.strip())[0]
            names.update(re.findall(r"--[a-z][a-z-]*", head))
    return names


def complete(completion, words):
    """COMPREPLY for the command line `words`, the last word being completed."""
    script = (f"source {completion!r}\n"
              "COMP_WORDS=(" + " ".join(repr(w) for w in words) + ")\n"
              f"COMP_CWORD={len(words) - 1}\n"
              "_float_sim\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    out = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, check=True).stdout
    return set(w for w in out.splitlines() if w)


def main():
    sim, completion = sys.argv[1:3]
    help_text = subprocess.run([sim, "--help"], capture_output=True, text=True, check=True).stdout
    options = options_in_help(help_text)
    failed = []
    if len(options) < 20:
        failed.append(f"--help names only {sorted(options)}")

    offered = complete(completion, ["float-sim", ""])
    if offered != options:
        failed.append(f"completion lacks {sorted(options - offered)}, has besides {sorted(offered - options)}")
    cases = [
        (["float-sim", "--gn"], {"--gnss", "--gnss-errors", "--gnss-latency", "--gnss-port", "--gnss-replay"}),
        (["float-sim", "--gnss", "ch"], {"chatter"}),
        (["float-sim", "--gnss=ch"], {"chatter"}),
        (["float-sim", "--ctd", ""], {"silent", "normal"}),
        (["float-sim", "--gnss", "la"], {"late="}),
        (["float-sim", "--until", "cl"], {"clock-set"}),
        (["float-sim", "--monitor", "st"], {"stdio"}),
        (["float-sim", "--gnss-errors", "ov"], {"overrun"}),
        (["float-sim", "--serve-on", "u"], {"unix:"}),
        (["float-sim", "--duration", "f"], {"forever"}),
        (["float-sim", "--at", "5m:card-o"], {"5m:card-out"}),
        (["float-sim", "--at", "5m:gnss=si"], {"5m:gnss=silent"}),
        (["float-sim", "--at", "5m:gnss-errors=fr"], {"5m:gnss-errors=framing"}),
        (["float-sim", "--at", "5m:pow"], {"5m:power-cut", "5m:power-cut-after-writes="}),
    ]
    for words, want in cases:
        got = complete(completion, words)
        if got != want:
            failed.append(f"{' '.join(words)!r} completes to {sorted(got)}, not {sorted(want)}")
    # Every mood --help lists for --gnss is offered.
    # Its text runs over continuation lines up to the next option; the
    # moods follow "mood:", and words in brackets only explain them.
    block = re.search(r"\n  --gnss MODE\s+(.*?)\n  --", help_text, re.S).group(1)
    moods = re.sub(r"\([^)]*\)", "", block.split("mood:", 1)[1])
    for mood in re.findall(r"[a-z]+(?:=D)?", moods):
        mood = mood.replace("=D", "=")
        if mood not in complete(completion, ["float-sim", "--gnss", mood]):
            failed.append(f"--gnss {mood} is not offered")

    man = os.path.join(os.path.dirname(sim), "float-sim.1")
    if not os.path.exists(man):
        failed.append(f"no man page beside the binary ({man})")
    else:
        rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-c", man], capture_output=True, text=True)
        if rendered.returncode != 0 or rendered.stderr:
            failed.append("groff: " + rendered.stderr)
        page = re.sub(r".\x08", "", rendered.stdout).replace("\u2010", "-").replace("\u2212", "-")
        page = re.sub(r"-\n\s+", "-", page)  # words hyphenated at a line end
        for o in sorted(options):
            if o not in page:
                failed.append(f"the man page lacks {o}")
        if "EXIT STATUS" not in page:
            failed.append("the man page has no EXIT STATUS")

    if failed:
        print("\n".join(failed))
        return 1
    print(f"{len(options)} options in --help, the completion and the man page")
    return 0


if __name__ == "__main__":
    sys.exit(main())

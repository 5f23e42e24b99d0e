#!/usr/bin/env python3
"""One character of a firmware message changed in the Cortex-M7 image alone
fails the comparison with the host run, whatever line it is on: the image's
bytes are patched (the host build is left as it is) and run-emulated.sh must
fail on the console or, for a text that is never printed, on the events.
  one_character_test.py IMAGE WORKDIR FLOAT_SIM"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name, the text in the image, the same with one character changed, where
# the comparison must catch it
CASES = [
    ("the first line", b"Logger constructor", b"Logger construktor", "console"),
    ("a fragment of the log's set-up", b"Closed file", b"Closed filE", "console"),
    ("a line of the recovery loop", b"Processing CTD msg", b"Processing CTD msG", "console"),
    ("the CTD's command, on the wire only", b"fp\r\0", b"fP\r\0", "events"),
]


def main():
    image, work, float_sim = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = open(image, "rb").read()
    failed = 0
    for name, old, new, caught_by in CASES:
        if data.count(old) != 1:
            print(f"FAIL: {name}: {old!r} is in the image {data.count(old)} times, not once")
            failed += 1
            continue
        patched = os.path.join(work, "patched.elf")
        with open(patched, "wb") as f:
            f.write(data.replace(old, new))
        r = subprocess.run([os.path.join(HERE, "run-emulated.sh"), patched, os.path.join(work, "run"), float_sim],
                           capture_output=True, text=True, errors="replace")
        if r.returncode == 77:
            print(r.stdout + r.stderr)
            return 77
        said = [l for l in r.stdout.split("\n") if "differs" in l or l.startswith("  host:") or
                l.startswith("  emulated:")]
        caught = "events:" if caught_by == "events" else "line "
        if r.returncode == 0 or "console or events differ" not in r.stdout or not any(
                l.startswith(caught) for l in said):
            print(f"FAIL: {name}: {old!r} to {new!r} not caught on the {caught_by}\n{r.stdout}{r.stderr}")
            failed += 1
        else:
            print(f"ok: {name}: {old!r} to {new!r} caught on the {caught_by}:")
            print("\n".join("    " + l for l in said))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

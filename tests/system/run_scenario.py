#!/usr/bin/env python3
"""Runs one scenario file as float-sim @FILE and checks what it expects.

  run_scenario.py FLOAT_SIM SOURCE_DIR SCENARIO

The run starts in SOURCE_DIR (a scenario's paths are taken from the top of
the source tree) on a fresh card in a scratch directory. The file's
"# expect" comment lines say what the run must show:
  # expect status N          the exit status
  # expect console TEXT      the console (standard output) holds TEXT
  # expect stderr TEXT       the simulator's words (standard error) hold TEXT
  # expect no-console TEXT   the console does not hold TEXT
"""
import os
import subprocess
import sys
import tempfile


def expectations(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.startswith("# expect "):
                continue
            kind, _, text = line[len("# expect "):].partition(" ")
            if kind not in ("status", "console", "stderr", "no-console") or not text:
                sys.exit(f"{path}:{n}: cannot read this expectation: {line}")
            out.append((n, kind, text))
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sim, source, scenario = sys.argv[1:]
    expect = expectations(scenario)
    if not any(kind == "status" for _, kind, _ in expect):
        sys.exit(f"{scenario}: names no '# expect status N': every scenario states its outcome")
    with tempfile.TemporaryDirectory(prefix="float-scenario-") as tmp:
        run = subprocess.run([sim, "--card", os.path.join(tmp, "card.img"), "@" + os.path.abspath(scenario)],
                             cwd=source, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    console = run.stdout.decode("utf-8", "replace")
    err = run.stderr.decode("utf-8", "replace")
    failed = []
    for n, kind, text in expect:
        ok = {"status": lambda: run.returncode == int(text),
              "console": lambda: text in console,
              "no-console": lambda: text not in console,
              "stderr": lambda: text in err}[kind]()
        if not ok:
            failed.append(f"{os.path.basename(scenario)}:{n}: expected {kind} {text}")
    if failed:
        print("\n".join(failed))
        print(f"--- status {run.returncode}; standard error:\n{err}--- console (last 40 lines):")
        print("\n".join(console.splitlines()[-40:]))
        return 1
    print(f"{os.path.basename(scenario)}: {len(expect)} expectations met")
    return 0


if __name__ == "__main__":
    sys.exit(main())

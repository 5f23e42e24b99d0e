#!/usr/bin/python3
"""Drives float-sim over its control channel (--monitor) as a client would.

usage: monitor_test.py FLOAT_SIM CHECK_EVENTS_PY

Checks, on a unix socket: pause at a chosen virtual instant (run-for), a card
pulled and a receiver mood changed there, the state queried, the run
resumed and quit; a client that leaves and one that comes back; a pause
under continue at the next 100 ms instant; that the
event log shows each step and that two runs driven the same way give the
same bytes. Then the readable form on standard input and output, and a
loopback TCP port. Exits non-zero with the reason on the first failure.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

SIM, CHECK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ARGS = ["--utc", "2021-03-05T14:22:30Z", "--duration", "1m"]


def fail(why):
    sys.exit("FAIL: " + why)


class Client:
    def __init__(self, sock):
        self.s = sock
        # Apart: a text file open both ways drops what it has read ahead
        # whenever it writes, and under continue the events keep coming.
        self.f = sock.makefile("r", encoding="utf-8", newline="\n")
        self.w = sock.makefile("w", encoding="utf-8", newline="\n")
        self.events = []
        self.greeting = self.read()

    def read(self):
        line = self.f.readline()
        if not line:
            fail("the monitor closed the connection")
        return json.loads(line)

    def cmd(self, execute, **arguments):
        msg = {"execute": execute, "id": len(self.events)}
        if arguments:
            msg["arguments"] = arguments
        self.w.write(json.dumps(msg) + "\n")
        self.w.flush()
        while True:
            m = self.read()
            if "return" in m or "error" in m:
                if m.get("id") != msg["id"]:
                    fail("answer %r to command id %r" % (m, msg["id"]))
                return m
            self.events.append(m)

    def until_event(self, name):
        while True:
            m = self.read()
            self.events.append(m)
            if m.get("event") == name:
                return m

    def close(self):
        self.f.close()
        self.w.close()
        self.s.close()


def connect_unix(path, proc):
    for _ in range(400):
        if proc.poll() is not None:
            fail("float-sim ended early: %s" % proc.stderr.read())
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            return Client(s)
        except OSError:
            time.sleep(0.025)
    fail("no monitor socket at " + path)


def drive(workdir):
    """One scripted session; returns (console, event log, stderr, status)."""
    sock = os.path.join(workdir, "m.sock")
    proc = subprocess.Popen([SIM, "--card", "sdcard.img"] + ARGS + ["--monitor", "m.sock", "--events", "ev.jsonl"],
                            cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    c = connect_unix(sock, proc)
    if c.greeting.get("float-sim", {}).get("paused") is not True or c.greeting["float-sim"]["t"] != 0:
        fail("greeting %r" % c.greeting)
    r = c.cmd("query")
    if r.get("error", {}).get("class") != "CommandNotFound":
        fail("a command before capabilities was taken: %r" % r)
    if "return" not in c.cmd("capabilities"):
        fail("capabilities refused")
    # The clock is set at 163 ms; the log directory is made just after 200 ms.
    c.cmd("run-for", time="190ms")
    p = c.until_event("paused")
    if p["t"] != 0.19:
        fail("paused at %r, not 0.19" % p["t"])
    q = c.cmd("query")["return"]
    if q["t"] != 0.19 or q["state"] != "InitPlatform" or q["clock_set"] is not True or q["log"] is not None:
        fail("query at 190 ms: %r" % q)
    for fault in ("card-out", "gnss=silent"):
        if "return" not in c.cmd("inject", fault=fault):
            fail("inject " + fault)
    e = c.cmd("inject", fault="gnss=loud")
    if "'loud' is not a receiver mood" not in e.get("error", {}).get("desc", ""):
        fail("a bad fault was taken: %r" % e)
    # This client leaves; the run stays paused for the next.
    c.close()
    time.sleep(0.2)
    c = connect_unix(sock, proc)
    if c.greeting["float-sim"] != {"version": c.greeting["float-sim"]["version"], "t": 0.19, "paused": True}:
        fail("greeting on reconnecting: %r" % c.greeting)
    c.cmd("capabilities")
    c.cmd("run-for", time="3s")
    c.until_event("paused")
    q = c.cmd("query")["return"]
    if q["t"] != 3.19 or q["state"] != "Recovery" or q["records"] != 0:
        fail("query at 3.19 s: %r" % q)
    if not any(e.get("event") == "card_error" for e in c.events):
        fail("no card error after the card was pulled: %r" % c.events)
    if "return" not in c.cmd("quit"):
        fail("quit")
    end = c.until_event("end")
    if end["status"] != 0 or end["reason"] != "quit from the monitor":
        fail("end %r" % end)
    out, err = proc.communicate(timeout=60)
    log = open(os.path.join(workdir, "ev.jsonl"), encoding="utf-8").read()
    return out, log, err.decode(), proc.returncode


def check_log(workdir, log):
    names = subprocess.run([sys.executable, CHECK, os.path.join(workdir, "ev.jsonl")], capture_output=True, text=True)
    if names.returncode != 0:
        fail("event log: " + names.stdout + names.stderr)
    steps = [(e["t"], e["event"], e.get("command", e.get("fault", e.get("reason", ""))))
             for e in map(json.loads, log.splitlines()) if e["event"] in ("monitor", "fault", "paused", "end")]
    want = [(0, "monitor", "run-for"), (0.19, "paused", "run-for 190ms done"), (0.19, "monitor", "inject"),
            (0.19, "fault", "card-out"), (0.19, "monitor", "inject"), (0.19, "fault", "gnss=silent"),
            (0.19, "monitor", "inject"), (0.19, "monitor", "run-for"), (3.19, "paused", "run-for 3s done"),
            (3.19, "monitor", "quit"), (3.19, "end", "quit from the monitor")]
    if steps != want:
        fail("the event log's steps:\n%r\nnot\n%r" % (steps, want))


def words_on_stdio(workdir):
    script = "run-for 300ms\nquery\ninject card-out\nrun-for 1s\nquery\nfly\nquit\n"
    p = subprocess.run([SIM, "--card", "sdcard.img", "--snapshot"] + ARGS + ["--monitor", "stdio"], cwd=workdir,
                       input=script.encode(), capture_output=True, timeout=60)
    out = p.stdout.decode(errors="replace")
    # The answers in words, in order, among the event lines and the console.
    answers = [l for l in out.splitlines() if l in ("ok", "bye") or l.startswith(("t=", "error: "))]
    want = ["ok", "t=0.300 s state=Recovery clock=set log=/2021Mar05T142230/MXQ001.000 records=2", "ok", "ok",
            "t=1.300 s state=Recovery clock=set log=/2021Mar05T142230/MXQ001.000 records=2",
            "error: unknown command 'fly' (help lists them)", "bye"]
    if answers != want:
        fail("stdio answers:\n%r\nnot\n%r" % (answers, want))
    if '{"t": 0.300000000, "event": "fault", "fault": "card-out", "from": "monitor"}' not in out.splitlines():
        fail("stdio: no fault event for the card pulled")
    if p.returncode != 0 or "quit from the monitor" not in p.stderr.decode():
        fail("stdio: status %d, %s" % (p.returncode, p.stderr.decode()))


def loopback_tcp(workdir):
    proc = subprocess.Popen([SIM, "--no-card", "--utc", "2021-03-05T14:22:30Z", "--duration", "forever",
                             "--monitor", "tcp:127.0.0.1:0"], cwd=workdir,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    first = proc.stderr.readline().decode()
    if not first.startswith("float-sim: monitor on tcp:127.0.0.1:"):
        fail("tcp: " + first)
    c = Client(socket.create_connection(("127.0.0.1", int(first.rsplit(":", 1)[1]))))
    c.cmd("capabilities")
    e = c.cmd("inject", fault="card-out")
    if "this run has none (--no-card)" not in e.get("error", {}).get("desc", ""):
        fail("tcp: card fault on an empty slot: %r" % e)
    # Under continue the client's lines are taken every 100 ms of virtual
    # time, however rarely an unsteered run looks after itself: a pause sent
    # with the continue stops the run at the first such instant.
    c.w.write('{"execute": "continue", "id": "c"}\n{"execute": "pause", "id": "p"}\n')
    c.w.flush()
    p = c.until_event("paused")
    if p["reason"] != "pause" or p["t"] != 0.1:
        fail("tcp: a pause sent with continue at %r (%s), not at 0.1 s" % (p["t"], p["reason"]))
    c.cmd("quit")
    proc.wait(timeout=60)
    if proc.returncode != 0:
        fail("tcp: status %d" % proc.returncode)


def main():
    runs = []
    for _ in range(2):
        with tempfile.TemporaryDirectory() as d:
            out, log, err, status = drive(d)
            if status != 0:
                fail("status %d: %s" % (status, err))
            check_log(d, log)
            runs.append((out, log))
    if runs[0] != runs[1]:
        import difflib
        for a, b, what in ((runs[0][0].decode(errors="replace"), runs[1][0].decode(errors="replace"), "console"),
                           (runs[0][1], runs[1][1], "event log")):
            if a != b:
                fail("two runs driven alike gave different %s bytes:\n%s" % (what, "\n".join(
                    list(difflib.unified_diff(a.splitlines(), b.splitlines(), lineterm=""))[:20])))
    with tempfile.TemporaryDirectory() as d:
        # A card with an earlier run on it, for --snapshot to copy.
        subprocess.run([SIM, "--card", "sdcard.img", "--duration", "1s", "--utc", "2021-03-04T00:00:00Z"], cwd=d,
                       capture_output=True)
        words_on_stdio(d)
        loopback_tcp(d)
    print("monitor: all checks hold")


main()

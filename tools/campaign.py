#!/usr/bin/env python3
"""The fault campaign: whole float-sim runs under hostile cards, receivers,
CTDs and links, each with what must hold afterwards.

  tools/campaign.py --float-sim build/sim/float_sim/float-sim          # every row, every cut point
  tools/campaign.py --float-sim ... --fast                             # the rows make test runs
  tools/campaign.py --float-sim ... --markdown results.md              # the README's table

Every row reads what happened from float-sim's event log (--events), never
from the firmware's console: the event log is the one reader of the
firmware's words. Every row checks, besides its own expectations:
  - the run ends with the status and for the reason its design gives
    (normally: --duration reached);
  - nothing acknowledged is lost: every record the event log shows written
    (echoed with no error for it) is in the log file on the card;
  - the sanitizers stay quiet (nothing from ASan, UBSan or LeakSanitizer on
    standard error; run it with an ASan build's float-sim for that).
Exit status 0 when every row holds.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

UTC = "2021-03-05T14:22:30Z"
SIM = None  # the float-sim under test
LOG_FILE = "::/2021Mar05T142230/MXQ001.000"
CLOCK_RE = re.compile(r"2021-03-05T14:22:[34]\d\.")
SANITIZER_RE = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer")
CONFIG = "# campaign card\nparkPressure_dBar = 1000\n"

FSCK_CUT_OK = re.compile(
    r"FATs differ|Using first FAT|Free cluster summary|Auto-correcting|longer than|Truncating|Reclaimed|"
    r"unused clusters|Leaving filesystem unchanged|Performing changes|Dirty bit|Filesystem was changed|Writing changes|^$")


class Run:
    def __init__(self, status, err, events):
        self.status, self.err, self.events = status, err, events

    def of(self, name, **fields):
        """The events of that name whose fields hold those values."""
        return [e for e in self.events if e["event"] == name and all(e.get(k) == v for k, v in fields.items())]

    def end(self):
        ends = self.of("end")
        return ends[-1] if ends else {}


def read_events(path):
    """The event log's objects; a missing or cut log reads as far as it goes."""
    events = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    events.append(json.loads(line))
                except ValueError:
                    break
    except OSError:
        pass
    return events


def sh(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, shell=True, capture_output=True, text=True, errors="replace",
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return p.returncode, p.stdout + p.stderr


def acknowledged(run):
    """Records acknowledged (echoed with no error for them) and records that
    failed, as the event log reports them."""
    acks = [e["record"] for e in run.of("log_record") if e["written"] and e["record"] is not None]
    failed = [e["record"] for e in run.of("log_record") if not e["written"]]
    return acks, failed


def card_records(workdir, image, log_file=LOG_FILE):
    rc, text = sh("mtype -i %s %s" % (image, log_file), workdir)
    if rc != 0:
        return None
    return [l.rstrip("\r") for l in text.split("\n") if l.startswith("$stmch\t")]


def make_card(workdir, fat, name="sdcard.img", fill_to_free_clusters=None):
    """A small card of the given FAT type with a /config.txt. With
    fill_to_free_clusters, a file takes all but that many clusters."""
    sizes = {12: (8 * 1024, 4), 16: (64 * 1024, 4), 32: (64 * 1024, 1)}
    kib, spc = sizes[fat]
    path = os.path.join(workdir, name)
    rc, text = sh("mkfs.fat -C -F %d -s %d %s %d" % (fat, spc, name, kib), workdir)
    if rc != 0:
        raise RuntimeError(text)
    with open(os.path.join(workdir, "config.txt"), "w") as f:
        f.write(CONFIG)
    sh("mcopy -i %s config.txt ::/config.txt" % name, workdir)
    if fill_to_free_clusters is not None:
        rc, text = sh("mdir -i %s ::/" % name, workdir)
        free = int(re.search(r"([\d ]+) bytes free", text).group(1).replace(" ", ""))
        fill = free - fill_to_free_clusters * spc * 512
        with open(os.path.join(workdir, "fill.bin"), "wb") as f:
            f.truncate(fill)
        rc, text = sh("mcopy -i %s fill.bin ::/fill.bin" % name, workdir)
        if rc != 0:
            raise RuntimeError(text)
    return path


class Row:
    def __init__(self, group, name, args, expect, duration="6s", fat=None, fill=None, status=0,
                 ends="duration reached", fast=True, known=None, card=True, must="", loop=False):
        self.group, self.name, self.args, self.expect = group, name, args, expect
        self.duration, self.fat, self.fill, self.status, self.ends = duration, fat, fill, status, ends
        self.fast, self.known, self.card, self.must, self.loop = fast, known, card, must, loop

    def options(self):
        card = ""
        if self.fat:
            card = "FAT%d card%s: " % (self.fat, "" if self.fill is None else ", %d cluster(s) free" % self.fill)
        return card + " ".join(self.args + ["--duration", self.duration])


def run_sim(sim, workdir, args, card="sdcard.img", utc=UTC):
    # An empty slot takes no card: float-sim refuses the two together.
    card = [] if "--no-card" in args else ["--card", card]
    events = os.path.join(workdir, "events.jsonl")
    cmd = [sim] + card + ["--utc", utc, "--events", events] + args
    p = subprocess.run(cmd, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       errors="replace", stdin=subprocess.DEVNULL)
    return Run(p.returncode, p.stderr, read_events(events))


def common_checks(row, run, workdir, problems, image="sdcard.img"):
    if run.status != row.status:
        problems.append("exit status %d, not %d" % (run.status, row.status))
    if row.ends not in run.end().get("reason", ""):
        problems.append("did not end by: " + row.ends)
    if SANITIZER_RE.search(run.err):
        problems.append("sanitizer: " + SANITIZER_RE.search(run.err).group(0))
    acks, _ = acknowledged(run)
    if acks and row.card:
        on_card = card_records(workdir, image)
        lost = [r for r in acks if on_card is None or r not in on_card]
        if lost:
            problems.append("%d acknowledged record(s) not on the card" % len(lost))
    return acks


# ---------------------------------------------------------------- expectations

def failed_in(*operations, fresult=None):
    """An error reported by each of these firmware operations (the event
    log's names: the firmware's class and function), with that FRESULT when
    given."""
    def check(run, workdir, problems):
        for op in operations:
            hits = run.of("card_error", operation=op) + run.of("error", operation=op)
            if fresult is not None:
                hits = [e for e in hits if e.get("fresult") == fresult]
            if not hits:
                problems.append("no error from %s%s" % (op, "" if fresult is None else " (FRESULT %d)" % fresult))
    return check


def entered(state):
    def check(run, workdir, problems):
        if not run.of("state_entry", state=state):
            problems.append("never entered " + state)
    return check


def none_of(name, what, **fields):
    def check(run, workdir, problems):
        if run.of(name, **fields):
            problems.append(what)
    return check


def clock_never_set(run, workdir, problems):
    if not run.of("state_entry", state="InitPlatform"):
        problems.append("the main cycle never ran")
    if run.of("clock_set"):
        problems.append("the clock was set")


def position_printed(run, workdir, problems):
    if not any(e["line"].startswith("$PUBX,00,") for e in run.of("gnss_position")):
        problems.append("no position reply taken")


def clock_right(run, workdir, problems):
    if not any(CLOCK_RE.match(e["new"]) for e in run.of("clock_set")):
        problems.append("clock not set to the receiver's UTC")


def records(n):
    def check(run, workdir, problems):
        acks, _ = acknowledged(run)
        if len(acks) != n:
            problems.append("%d acknowledged records, not %d" % (len(acks), n))
    return check


def fsck_clean(run, workdir, problems):
    rc, text = sh("fsck.fat -n sdcard.img", workdir)
    if rc != 0:
        problems.append("fsck.fat -n: " + text.strip().split("\n")[-1])


def cycles_go_on(min_samples):
    def check(run, workdir, problems):
        n = len(run.of("ctd_cycle"))
        if n < min_samples:
            problems.append("%d CTD cycles, fewer than %d" % (n, min_samples))
    return check


def all_of(*checks):
    def check(run, workdir, problems):
        for c in checks:
            c(run, workdir, problems)
    return check


LOGGED = all_of(clock_right, records(2), entered("Recovery"))


def rows():
    r = []
    # ---- the card
    r.append(Row("card", "no card", ["--no-card"],
                 all_of(failed_in("InitPlatform.openLogFiles", "InitPlatform.readConfigFile",
                                  "StateBase.StdStateExit"), records(0), cycles_go_on(3)),
                 card=False, must="both card errors, Recovery reached, CTD cycles go on"))
    r.append(Row("card", "pulled before the log directory, put back", ["--at", "100ms:card-out", "--at", "1s:card-in"],
                 all_of(failed_in("InitPlatform.openLogFiles", "StateBase.StdStateEntry"),
                        records(0), cycles_go_on(3), repaired), must="\"opening log files\" error, no record acknowledged, cycles go on; fsck -a repairs, next run logs"))
    r.append(Row("card", "pulled while the log is made, put back", ["--at", "210ms:card-out", "--at", "1s:card-in"],
                 all_of(failed_in("InitPlatform.openLogFiles"), records(0), cycles_go_on(3), repaired),
                 must="errors, no hang in the SD wait, cycles go on; fsck -a repairs, next run logs"))
    r.append(Row("card", "pulled between the two records, put back", ["--at", "230ms:card-out", "--at", "1s:card-in"],
                 all_of(failed_in("StateBase.StdStateEntry", fresult=3), records(1), cycles_go_on(3), repaired),
                 must="first record on the card, second refused with an error; fsck -a repairs, next run logs"))
    r.append(Row("card", "full before the run (FAT16, no free cluster)", [],
                 all_of(failed_in("InitPlatform.openLogFiles"), records(0), cycles_go_on(3), fsck_clean),
                 fat=16, fill=0, must="\"opening log files\" error, card still clean for fsck"))
    r.append(Row("card", "one free cluster (FAT16): the log takes it", [],
                 all_of(failed_in("Logger.openFiles"), records(0), cycles_go_on(3), fsck_clean),
                 fat=16, fill=1, must="errors, no record acknowledged, card clean for fsck"))
    r.append(Row("card", "full during the run (card refuses writes from 230 ms)", ["--at", "230ms:card-full=1"],
                 all_of(failed_in("StateBase.StdStateEntry"), records(1), cycles_go_on(3)), must="first record on the card, second refused with an error"))
    r.append(Row("card", "write errors from sector 0 at power-up", ["--at", "0s:card-write-errors=0"],
                 all_of(failed_in("InitPlatform.openLogFiles"), records(0), cycles_go_on(3), fsck_clean), must="errors, nothing acknowledged, card clean for fsck"))
    r.append(Row("card", "write errors from the data area on (DATA: its first sector)", ["--at", "0s:card-write-errors=DATA"],
                 all_of(failed_in("InitPlatform.openLogFiles"), records(0), cycles_go_on(3)), fat=16, must="errors, nothing acknowledged"))
    r.append(Row("card", "/config.txt's cluster chain loops on itself (FAT32, size 0xFFFFFFFF)", [],
                 all_of(LOGGED, failed_in("InitPlatform.readConfigFile"), cycles_go_on(3)), fat=32, loop=True,
                 must="the read ends with an error (the loop is FR_INT_ERR), the run goes on and logs"))
    r.append(Row("card", "write errors from 230 ms", ["--at", "230ms:card-write-errors=0"],
                 all_of(failed_in("StateBase.StdStateEntry"), records(1), cycles_go_on(3)), must="first record on the card, second refused with an error"))
    # ---- the receiver
    r.append(Row("receiver", "silent", ["--gnss", "silent"],
                 all_of(clock_never_set, none_of("state_action", "InitPlatform went on", state="InitPlatform"),
                        records(0)), must="\"Time Is Not Set\" every cycle, no log directory"))
    r.append(Row("receiver", "no fix for ten minutes", ["--gnss", "nofix=10m"],
                 all_of(LOGGED, position_printed, cycles_go_on(100)),
                 duration="12m", must="clock right, log written, position reply printed, cycles go on"))
    r.append(Row("receiver", "garbled", ["--gnss", "garbled"],
                 all_of(LOGGED, failed_in("InitPlatform.synchTime")), must="refusal printed, then clock right and log written"))
    r.append(Row("receiver", "chattering", ["--gnss", "chatter"], LOGGED, must="clock right, log written"))
    r.append(Row("receiver", "200-byte runs without a line feed", ["--gnss", "overlong"], LOGGED,
                 must="clock right, log written"))
    r.append(Row("receiver", "1,000-byte lines", ["--gnss", "longlines"], LOGGED, must="clock right, log written"))
    r.append(Row("receiver", "binary output", ["--gnss", "binary"], LOGGED, must="clock right, log written"))
    r.append(Row("receiver", "binary output from 100 ms, then normal",
                 ["--at", "100ms:gnss=binary", "--at", "3s:gnss=normal"], LOGGED, must="clock right, log written"))
    r.append(Row("receiver", "goes silent after the clock is set", ["--at", "200ms:gnss=silent"],
                 all_of(clock_right, records(2), none_of("gnss_position", "a position reply taken")), must="clock right, log written, waits for the position"))
    # ---- the CTD
    r.append(Row("CTD", "silent", ["--ctd", "silent"], all_of(LOGGED, cycles_go_on(2)), duration="15s", must="log written, CTD cycles go on (time-outs)"))
    r.append(Row("CTD", "silent from 2 s to 8 s", ["--at", "2s:ctd=silent", "--at", "8s:ctd=normal"],
                 all_of(LOGGED, cycles_go_on(6)), duration="15s", must="log written, CTD cycles go on"))
    # ---- both links
    # An overrun loses characters: the time reply they hit is refused and asked
    # for again. A framing error keeps its character, as the HAL delivers it.
    refused = failed_in("InitPlatform.synchTime")
    for link, at, kind, extra, must in (
            ("gnss", "0s", "overrun", refused, "the damaged time reply refused and asked again; clock right"),
            ("gnss", "0s", "framing", LOGGED, "clock right, log written"),
            ("ctd", "1s", "overrun", LOGGED, "the CTD exchange goes on"),
            ("ctd", "1s", "framing", LOGGED, "the CTD exchange goes on")):
        r.append(Row("links", "%s link: %s errors on 20 characters" % (link.upper(), kind),
                     ["--at", "%s:%s-errors=%s,20" % (at, link, kind)], all_of(LOGGED, extra, cycles_go_on(4)),
                     must=must + ", cycles go on"))
    return r


def loop_config_chain(image):
    """/config.txt's first cluster points to itself in every FAT, and its size
    reads 0xFFFFFFFF: a read that follows the chain never ends by itself."""
    with open(image, "r+b") as f:
        b = bytearray(f.read())
        bps = int.from_bytes(b[11:13], "little")
        spc, rsv, nfat = b[13], int.from_bytes(b[14:16], "little"), b[16]
        fatsz = int.from_bytes(b[36:40], "little")
        root = int.from_bytes(b[44:48], "little")
        root_off = (rsv + nfat * fatsz + (root - 2) * spc) * bps
        for e in range(root_off, root_off + spc * bps, 32):
            if b[e:e + 11] == b"CONFIG  TXT":
                cl = int.from_bytes(b[e + 26:e + 28], "little") | int.from_bytes(b[e + 20:e + 22], "little") << 16
                b[e + 28:e + 32] = (0xFFFFFFFF).to_bytes(4, "little")
                for k in range(nfat):
                    at = (rsv + k * fatsz) * bps + cl * 4
                    b[at:at + 4] = cl.to_bytes(4, "little")
                break
        else:
            raise RuntimeError("no CONFIG.TXT in the root")
        f.seek(0)
        f.write(b)


def data_sector(workdir):
    """First sector of the data area of the card in workdir."""
    with open(os.path.join(workdir, "sdcard.img"), "rb") as f:
        b = f.read(512)
    bps = int.from_bytes(b[11:13], "little")
    rsv = int.from_bytes(b[14:16], "little")
    nfat = b[16]
    root_entries = int.from_bytes(b[17:19], "little")
    fatsz = int.from_bytes(b[22:24], "little") or int.from_bytes(b[36:40], "little")
    return (rsv + nfat * fatsz) * bps // 512 + (root_entries * 32 + bps - 1) // bps


def run_row(sim, row, keep):
    workdir = tempfile.mkdtemp(prefix="campaign-")
    problems = []
    try:
        if row.fat:
            make_card(workdir, row.fat, fill_to_free_clusters=row.fill)
        if row.loop:
            loop_config_chain(os.path.join(workdir, "sdcard.img"))
        args = [a.replace("DATA", str(data_sector(workdir))) if "DATA" in a else a for a in row.args]
        run = run_sim(sim, workdir, args + ["--duration", row.duration])
        common_checks(row, run, workdir, problems)
        row.expect(run, workdir, problems)
    finally:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return problems


def repair_and_run_again(sim, workdir, acks):
    """fsck.fat -a repairs the card without losing an acknowledged record,
    and the next run mounts it and logs. Returns the problems."""
    problems = []
    rc, text = sh("fsck.fat -a sdcard.img", workdir)
    if rc not in (0, 1):
        return ["fsck.fat -a failed (%d)" % rc]
    for l in text.split("\n"):
        if l.startswith("fsck.fat") or l.startswith("sdcard.img:") or FSCK_CUT_OK.search(l):
            continue
        problems.append("fsck.fat: " + l.strip())
    rc, text = sh("fsck.fat -n sdcard.img", workdir)
    if rc != 0:
        problems.append("not clean after repair")
    if acks:
        after = card_records(workdir, "sdcard.img")
        if after is None or any(r not in after for r in acks):
            problems.append("repair lost an acknowledged record")
    # The next run mounts and logs, in a directory of its own.
    nxt = run_sim(sim, workdir, ["--duration", "2s"], utc="2021-03-05T15:00:00Z")
    nacks, _ = acknowledged(nxt)
    again = card_records(workdir, "sdcard.img", "::/2021Mar05T150000/MXQ001.000")
    if nxt.status != 0 or len(nacks) != 2 or again is None or any(r not in again for r in nacks):
        problems.append("the next run did not mount and log")
    return problems


def repaired(run, workdir, problems):
    acks, _ = acknowledged(run)
    problems.extend(repair_and_run_again(SIM, workdir, acks))


# ---------------------------------------------------------------- power cuts

def cut_sweep(sim, fat, every=1):
    """Cuts the card's power after each block write of a whole run in turn.
    Returns (cuts tried, list of problems)."""
    problems = []
    base = tempfile.mkdtemp(prefix="campaign-cut-")
    try:
        make_card(base, fat)
        shutil.copy(os.path.join(base, "sdcard.img"), os.path.join(base, "pristine.img"))
        full = run_sim(sim, base, ["--duration", "3s"])
        writes = full.end()["card_writes"]
        tried = 0
        # A cut "after" the last write is no cut: the run ends as usual.
        for n in range(1, writes, every):
            tried += 1
            where = "FAT%d cut after write %d" % (fat, n)
            shutil.copy(os.path.join(base, "pristine.img"), os.path.join(base, "sdcard.img"))
            run = run_sim(sim, base, ["--duration", "3s", "--power-cut-after-writes", str(n)])
            if run.status != 0 or "lost power after block write %d" % n not in run.end().get("reason", ""):
                problems.append("%s: run did not end at the cut" % where)
                continue
            if SANITIZER_RE.search(run.err):
                problems.append("%s: sanitizer" % where)
            acks, _ = acknowledged(run)
            on_card = card_records(base, "sdcard.img") if acks else []
            if acks and (on_card is None or any(r not in on_card for r in acks)):
                problems.append("%s: acknowledged record lost before repair" % where)
            problems.extend(where + ": " + p for p in repair_and_run_again(sim, base, acks))
        return tried, problems
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--float-sim", required=True)
    ap.add_argument("--fast", action="store_true", help="the rows and cut points make test runs")
    ap.add_argument("--markdown", help="write the results table here")
    ap.add_argument("--keep", action="store_true", help="keep each row's directory")
    a = ap.parse_args()
    global SIM
    sim = SIM = os.path.abspath(a.float_sim)

    results = []
    failed = 0
    for row in rows():
        if a.fast and not row.fast:
            continue
        problems = run_row(sim, row, a.keep)
        if problems and row.known:
            verdict = "known fault (%s): %s" % (row.known, "; ".join(problems))
        elif problems:
            verdict = "FAIL: " + "; ".join(problems)
            failed += 1
        elif row.known:
            verdict = "holds (the known fault is mended)"
        else:
            verdict = "holds"
        results.append((row.group, row.name, row.options(), row.must, verdict))
        print("%-9s %-50s %s" % (row.group, row.name, verdict), flush=True)

    for fat in (12, 16, 32):
        every = 1 if not a.fast or fat == 12 else 5
        tried, problems = cut_sweep(sim, fat, every)
        name = "power cut after %s block write of a run, FAT%d" % ("every" if every == 1 else "every 5th", fat)
        verdict = "holds (%d cuts)" % tried if not problems else "FAIL: " + "; ".join(problems[:40])
        failed += bool(problems)
        results.append(("card", name, "--power-cut-after-writes N --duration 3s",
                        "acknowledged records on the card; fsck.fat -a repairs without losing one; "
                        "the next run mounts and logs", verdict))
        print("%-9s %-50s %s" % ("card", name, verdict), flush=True)

    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write("| Part | Scenario | float-sim options | Must hold (besides the common checks) | Result |\n"
                    "|---|---|---|---|---|\n")
            for g, n, o, m, v in results:
                f.write("| %s | %s | `%s` | %s | %s |\n" % (g, n, o, m, v.replace("|", "/")))
    print("%d rows, %d failed" % (len(results), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

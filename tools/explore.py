#!/usr/bin/env python3
"""The seeded explorer: one seed, one world, whole float-sim runs checked
against what must always hold.

  tools/explore.py --float-sim build/sim/float_sim/float-sim --seeds 1-10000
  tools/explore.py --float-sim ... --seed 4711                 # replay one seed
  tools/explore.py --float-sim ... --seed 4711 --shrink        # and reduce its world
  tools/explore.py --float-sim ... --world '{...}'             # replay a (shrunk) world
  tools/explore.py --float-sim ... --list tests/explore/seeds.txt   # what make test runs
  tools/explore.py --seed 4711 --show                          # print the world, run nothing

A seed chooses the card (FAT type, size, cluster size, what is on it, its
damage), the receiver and CTD, the timed faults, power cuts with a reboot on
the same card, and the run's length. The same seed gives the same world and
the same run, byte for byte (--twice checks it). The world is a JSON value;
float_sim_args() is the one place that turns it into float-sim options.

Invariants, for every run of every seed: the run ends by itself with a
documented status, for a documented reason, with no sanitizer report; every
record acknowledged as written is on the card, before and after fsck.fat -a
(on a copy); every file on the card before is there after, byte for byte;
fsck.fat -n finds nothing new beyond what a power cut or a failing card may
leave; a receiver that answers for ANSWER_WINDOW gets the clock set and a
position taken; a healthy card when the clock is set gets a log; the
simulator's peak memory stays under --rss-limit-mb.

Exit status 0 when every seed holds (known faults listed with known=TAG in a
seed list are reported, not counted), 1 otherwise, 2 on a usage error.
Seeds are independent: shard them with GNU parallel, ssh or a Slurm array
(docs/explorer.md).
"""
import argparse
import copy
import hashlib
import json
import mmap
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SANITIZER_RE = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer|ThreadSanitizer")
# What a cut (power, card pulled, failing or full card) may leave for fsck.fat -n to find.
FSCK_CUT_OK = re.compile(
    r"FATs differ|Using first FAT|Free cluster summary|Auto-correcting|longer than|Truncating|Reclaimed|"
    r"unused clusters|Leaving filesystem unchanged|Dirty bit|File size is \d+ bytes, cluster chain length is|"
    r"^/|Contains a free cluster|Has a large number of bad entries|Directory .* start|"
    r"Free cluster|\d+ \(.*\) vs \d+|^\s*$")
# What fsck.fat says of a filler's lost chain once the float has zeroed the
# dead entry over it (and, on FAT32, of the free count that chain held).
# What a cut may leave of the dead entries past an end mark. A new entry set
# that must start in the sector after the end mark's is written first, and
# the end mark and the slots left behind become deleted entries after it: a
# cut between the two leaves the old end mark, so every reader that stops
# there sees the directory as it was, but fsck.fat reads on and finds a dead
# long name cut short by the new set (seed 9352).
DEAD_LFN_CUT_OK = re.compile(r"A new long file name starts within an old one|Not auto-correcting this")
FILLER_NAME = "FILLER.BIN"
# fsck.fat 4.2 turns each lost chain into a file; on a FAT32 card with no
# free cluster, when the directory has no slot left for that file's entry, it
# loops for ever looking for a cluster to grow the directory by. Such a card
# is left unrepaired and said so (what fsck.fat -n found is still checked).
FULL_CARD_LOST_CHAIN = re.compile(r"^Reclaimed N unused cluster")
LOST_CHAIN_OK = re.compile(r"^(Reclaimed N unused clusters|Free cluster summary wrong|\s*Auto-correcting)")
ANSWER_WINDOW = 30.0   # seconds a receiver answers before the clock (or a position) must be had
LOG_WINDOW = 2.0       # seconds after the clock is set within which a healthy card gets its log
EARLY_WALL = 2.0       # host seconds into a run when its memory is first noted
GROWTH_MB = 1.0        # how much a run's memory may grow after that
# The power-up listing of a healthy card must be linear in what the card
# holds: from InitPlatform's openLogFiles action (the log opened, then the
# card listed) to its readConfigFile action within LIST_BASE plus
# LIST_PER_ENTRY for each directory entry the world put there. Measured over
# 288 worlds: at most 0.46 s of base (a FAT32 free-cluster count) and 0.8 ms
# an entry. A lookup that rescans the directory for each name took some
# 1.2 s more at 200 earlier runs. The configuration read after it is left
# out: its echo costs console time by the line, not by the card's entries.
# Finding a free cluster may read the whole FAT once when the card's hint
# is stale (a filler took the clusters behind it), so LIST_PER_FAT_SECTOR
# more for each sector of one FAT: linear in the card, not in its history
# (seed 5566: 0.80 s with 85 entries and an 840-sector FAT).
# EXPLORE_TRACE_LISTING=1 prints each world's figures.
LIST_BASE = 0.7
LIST_PER_ENTRY = 0.001
LIST_PER_FAT_SECTOR = 0.001
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
GNSS_MOODS = ["normal", "garbled", "chatter", "overlong", "longlines", "binary", "nofix"]
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin",
           SOURCE_DATE_EPOCH="1000000000", LC_ALL="C", TZ="UTC")


# ---------------------------------------------------------------- the seed's randomness

class Rng:
    """splitmix64: the same numbers from a seed on every machine and Python."""

    def __init__(self, seed):
        # Hashed, so that neighbouring seeds share no stretch of their streams.
        self.s = int.from_bytes(hashlib.sha256(b"explore-%d" % seed).digest()[:8], "little")

    def u64(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & (2**64 - 1)
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & (2**64 - 1)
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & (2**64 - 1)
        return z ^ (z >> 31)

    def below(self, n):
        return self.u64() % n if n > 0 else 0

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def chance(self, p):
        return self.u64() < p * 2**64

    def pick(self, xs):
        return xs[self.below(len(xs))]


# ---------------------------------------------------------------- a seed's world

def days_from_civil(y, m, d):
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def civil(unix):
    days, secs = divmod(unix, 86400)
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    y = yoe + era * 400 + (m <= 2)
    return y, m, d, secs // 3600, secs // 60 % 60, secs % 60


def iso(unix):
    return "%04d-%02d-%02dT%02d:%02d:%02dZ" % civil(unix)


def run_dir_name(unix):
    y, m, d, hh, mm, ss = civil(unix)
    return "%04d%s%02dT%02d%02d%02d" % (y, MONTHS[m - 1], d, hh, mm, ss)


def gen_card(r, utc):
    if r.chance(0.03):
        return None
    fat = r.pick([12, 12, 16, 16, 32])
    if fat == 12:
        spc = r.pick([1, 1, 2, 4, 8])
        clusters = r.between(64, 4000)
    elif fat == 16:
        spc = r.pick([1, 2, 4, 8])
        clusters = r.between(4200, 60000)
    else:
        spc = r.pick([1, 1, 2, 4, 8])
        clusters = r.between(66000, 140000)
    card = {"fat": fat, "spc": spc, "clusters": clusters,
            "root_entries": r.pick([512, 512, 512, 224, 64, 32, 16]) if fat != 32 else 512,
            "config": None, "items": [], "deleted": [], "stale": [], "damage": [], "fill_free": None}
    if r.chance(0.9):
        card["config"] = r.pick(["# explorer card\nparkPressure_dBar = 1000\n", "interval=5\r\nmode=test\r\n",
                                 "x" * r.between(0, 300), "# long\n" + "k = v\n" * r.between(1, 200)])
    n_runs = r.pick([0, 0, 1, 2, 3, 5, 8, r.between(10, 60), r.between(60, 200)])
    for i in range(n_runs):
        back = r.between(1, 3000) * 86400 + r.below(86400)
        card["items"].append({"kind": "run", "name": run_dir_name(utc - back), "records": r.between(0, 30)})
    for i in range(r.pick([0, 0, 1, 2, 4, 10])):
        name = r.pick(["NOTE%d.TXT" % i, "A long file name %d.txt" % i, "data%d.bin" % i, "Ünïcode %d.txt" % i,
                       "very long name with many words number %d and more.dat" % i])
        card["items"].append({"kind": "file", "path": name, "size": r.pick([0, 1, 511, 512, 513, 4096,
                                                                          r.between(0, 70000)])})
    for i in range(r.pick([0, 0, 1, 3])):
        d = r.pick(["d%d" % i, "Long Directory %d" % i, "DATA%d" % i])
        card["items"].append({"kind": "dir", "path": d})
        for j in range(r.pick([0, 1, 3, 20])):
            card["items"].append({"kind": "file", "path": "%s/%s" % (d, r.pick(["f%d.txt" % j, "Sub file %d.txt" % j])),
                                  "size": r.between(0, 3000)})
    files = [it["path"] for it in card["items"] if it["kind"] == "file"]
    if files and r.chance(0.3):
        card["deleted"] = sorted(set(r.pick(files) for _ in range(r.between(1, 3))))
    if r.chance(0.25):
        card["stale"] = [{"path": r.pick(["OLD%05d.DAT" % i, "Old stale entry %d.txt" % i]), "size": r.between(1, 5000)}
                         for i in range(r.between(1, 8))]
    if r.chance(0.2):
        card["fill_free"] = r.pick([0, 1, 2, 3, 5, 20])
    for kind in ("fat2", "dirty", "lost", "loop", "freed-dir"):
        if r.chance(0.06):
            card["damage"].append(kind)
    return card


def gen_gnss(r):
    g = {"mood": "normal", "latency": None, "late": 0.0}
    if r.chance(0.5):
        g["mood"] = r.pick(GNSS_MOODS)
        if g["mood"] == "nofix":
            g["mood"] = "nofix=%ds" % r.between(1, 900)
    elif r.chance(0.06):
        g["mood"] = "silent"
    if r.chance(0.3):
        g["latency"] = r.pick([0, 1, 10, 200, 900, 1500, r.between(0, 3000)])
    if g["mood"] != "silent" and r.chance(0.12):
        g["late"] = r.pick([0.5, 1.0, 3.0, 10.0, r.between(1, 20000) / 1000.0])
    return g


def gen_events(r, card, duration_s):
    """Timed faults as (seconds, event) pairs, in the order chosen."""
    ev = []
    horizon = min(duration_s, r.pick([0.5, 1.0, 3.0, 30.0, duration_s]))

    def t():
        # Most of a run's card traffic is in its first 300 ms: strike there often.
        return r.pick([r.between(0, 400) / 1000.0, r.between(0, int(horizon * 1000)) / 1000.0])

    n = r.pick([0, 0, 1, 1, 2, 3, 5])
    for _ in range(n):
        k = r.pick(["card-out", "card-write-errors", "card-full", "gnss", "ctd", "gnss-errors", "ctd-errors",
                    "power-cut"])
        at = t()
        if k == "card-out":
            if card is None:
                continue
            ev.append((at, "card-out"))
            if r.chance(0.8):
                ev.append((round(at + r.between(1, 5000) / 1000.0, 3), "card-in"))
        elif k in ("card-write-errors", "card-full"):
            if card is None:
                continue
            ev.append((at, "%s=%d" % (k, r.pick([0, 1, r.between(0, 200), r.between(0, 20000)]))))
        elif k == "gnss":
            ev.append((at, "gnss=" + r.pick(["silent", "normal", "garbled", "chatter", "binary", "nofix=5s"])))
            if r.chance(0.7):
                ev.append((round(at + r.between(1, 20000) / 1000.0, 3), "gnss=normal"))
        elif k == "ctd":
            ev.append((at, "ctd=silent"))
            if r.chance(0.7):
                ev.append((round(at + r.between(1, 20000) / 1000.0, 3), "ctd=normal"))
        elif k in ("gnss-errors", "ctd-errors"):
            ev.append((at, "%s=%s,%d" % (k, r.pick(["overrun", "framing", "noise", "parity"]),
                                         r.pick([1, 2, 20, r.between(1, 300)]))))
        elif k == "power-cut":
            ev.append((at, "power-cut"))
    return ev


MASKS = {
    # A receiver that is deaf at first, or goes deaf and comes back (a query sent only once).
    "late": lambda w: [w["gnss"].update(late=0.0)] + ([w["reboot"]["gnss"].update(late=0.0)] if w["reboot"] else []) +
    [w.update(events=[[a, e] for a, e in w["events"] if e != "gnss=silent"])] +
    ([w.update(events=[[a, e] for a, e in w["events"] if not e.startswith("gnss=")])] if w["gnss"]["mood"] == "silent" else []),
    # Dead entries past an end mark in the root.
    "stale": lambda w: w["card"] and w["card"].update(stale=[]),
}


def gen_world(seed, masks=()):
    w = gen_world_unmasked(seed)
    for m in masks:
        MASKS[m](w)
    return w


def gen_world_unmasked(seed):
    r = Rng(seed)
    utc = r.pick([days_from_civil(r.between(2001, 2098), 1, 1) * 86400 + r.below(365 * 86400),
                  days_from_civil(2024, 2, 28) * 86400 + 86400 - r.between(1, 40),
                  days_from_civil(2030, 12, 31) * 86400 + 86400 - r.between(1, 40),
                  days_from_civil(2021, 3, 5) * 86400 + 51750])
    # Most worlds are short; a few run for hours, and a rare one for weeks (memory).
    duration = r.pick([3, 6, 10, 30, 60, 120, 600]) if not r.chance(0.05) else r.pick([3600, 6 * 3600, 86400])
    if r.chance(0.004):
        duration = 30 * 86400
    card = gen_card(r, utc)
    world = {"seed": seed, "utc": iso(utc), "duration_s": duration, "card": card,
             "gnss": gen_gnss(r), "ctd": "silent" if r.chance(0.05) else "normal",
             "events": [], "power_cut_after_writes": None, "reboot": None}
    world["events"] = [[a, e] for a, e in gen_events(r, card, duration)]
    if card is not None and r.chance(0.2):
        world["power_cut_after_writes"] = r.pick([r.between(1, 20), r.between(1, 60)])
    cut = world["power_cut_after_writes"] or any(e == "power-cut" for _, e in world["events"])
    if card is not None and (cut or r.chance(0.1)):
        world["reboot"] = {"after_s": r.pick([5, 60, 3600, 86400 * 3]), "duration_s": r.pick([3, 6, 30]),
                           "gnss": gen_gnss(r)}
    return world


# ---------------------------------------------------------------- world -> float-sim options (one place)

def dur(s):
    """Seconds as float-sim's duration text."""
    ms = int(round(s * 1000))
    if ms % 1000:
        return "%dms" % ms
    return "%ds" % (ms // 1000)


def float_sim_args(world, run, image):
    """The float-sim options for run 0 (the first power-up) or run 1 (the
    reboot on the same card). Another mapping (a fault table, a receiver mood
    for a late start) changes only this function."""
    if run == 0:
        utc, duration, gnss, events = world["utc"], world["duration_s"], world["gnss"], world["events"]
    else:
        rb = world["reboot"]
        utc = iso(parse_iso(world["utc"]) + int(world["duration_s"]) + rb["after_s"])
        duration, gnss, events = rb["duration_s"], rb["gnss"], []
    a = ["--utc", utc, "--duration", dur(duration)]
    # float-sim refuses an event the run would never reach.
    events = [(at, e) for at, e in events if at < duration]
    a += ["--card", image] if world["card"] is not None else ["--no-card"]
    mood = gnss["mood"]
    if gnss["late"] and gnss["late"] < duration:
        # A receiver deaf for its first seconds: silent, then its own mood.
        a += ["--gnss", "silent", "--at", "%s:gnss=%s" % (dur(gnss["late"]), mood)]
    elif gnss["late"]:
        a += ["--gnss", "silent"]
    elif mood != "normal":
        a += ["--gnss", mood]
    if gnss["latency"] is not None:
        a += ["--gnss-latency", str(gnss["latency"])]
    if world["ctd"] == "silent" and run == 0:
        a += ["--ctd", "silent"]
    for at, e in events:
        a += ["--at", "%s:%s" % (dur(at), e)]
    if run == 0 and world["power_cut_after_writes"]:
        a += ["--power-cut-after-writes", str(world["power_cut_after_writes"])]
    return a


def parse_iso(s):
    y, mo, d = int(s[0:4]), int(s[5:7]), int(s[8:10])
    return days_from_civil(y, mo, d) * 86400 + int(s[11:13]) * 3600 + int(s[14:16]) * 60 + int(s[17:19])


def answering(world, run):
    """The stretches of run time (start, end) in which the receiver answers."""
    g = world["gnss"] if run == 0 else world["reboot"]["gnss"]
    events = world["events"] if run == 0 else []
    mood_at = [(0.0, "silent" if g["late"] or g["mood"] == "silent" else g["mood"])]
    if g["late"]:
        mood_at.append((g["late"], g["mood"]))
    mood_at += [(a, e[5:]) for a, e in events if e.startswith("gnss=")]
    mood_at.sort(key=lambda x: x[0])  # float-sim runs events of one instant in the order given
    out, start = [], None
    for at, mood in mood_at:
        ok = mood != "silent"
        if ok and start is None:
            start = at
        elif not ok and start is not None:
            out.append((start, at))
            start = None
    if start is not None:
        out.append((start, float("inf")))
    return out


# ---------------------------------------------------------------- a FAT volume, read and edited in place

class Fat:
    def __init__(self, path, write=True):
        self.path = path
        # Mapped, not read: a FAT32 card may be hundreds of megabytes, mostly holes.
        self.f = open(path, "r+b" if write else "rb")
        self.b = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_WRITE if write else mmap.ACCESS_READ)
        b = self.b
        self.bps = struct.unpack_from("<H", b, 11)[0]
        self.spc, self.rsv, self.nfat = b[13], struct.unpack_from("<H", b, 14)[0], b[16]
        self.root_entries = struct.unpack_from("<H", b, 17)[0]
        total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
        self.fatsz = struct.unpack_from("<H", b, 22)[0] or struct.unpack_from("<I", b, 36)[0]
        self.root_secs = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.data = self.rsv + self.nfat * self.fatsz + self.root_secs
        self.clusters = (total - self.data) // self.spc
        self.type = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.type == 32 else None
        self.csize = self.spc * self.bps

    def save(self):
        if self.b.closed:
            return
        self.b.flush()
        self.close()

    def close(self):
        self.b.close()
        self.f.close()

    def get(self, c, k=0):
        base = (self.rsv + k * self.fatsz) * self.bps
        if self.type == 12:
            v = struct.unpack_from("<H", self.b, base + c * 3 // 2)[0]
            return v >> 4 if c & 1 else v & 0xFFF
        if self.type == 16:
            return struct.unpack_from("<H", self.b, base + c * 2)[0]
        return struct.unpack_from("<I", self.b, base + c * 4)[0] & 0x0FFFFFFF

    def set(self, c, v, only=None):
        for k in range(self.nfat) if only is None else [only]:
            base = (self.rsv + k * self.fatsz) * self.bps
            if self.type == 12:
                o = base + c * 3 // 2
                old = struct.unpack_from("<H", self.b, o)[0]
                new = (old & 0x000F) | (v << 4) if c & 1 else (old & 0xF000) | (v & 0xFFF)
                struct.pack_into("<H", self.b, o, new)
            elif self.type == 16:
                struct.pack_into("<H", self.b, base + c * 2, v)
            else:
                struct.pack_into("<I", self.b, base + c * 4, v)

    def eoc(self, v):
        return v >= {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.type]

    def chain(self, c):
        out, seen = [], set()
        while 2 <= c < self.clusters + 2 and c not in seen:
            out.append(c)
            seen.add(c)
            c = self.get(c)
        return out

    def coff(self, c):
        return (self.data + (c - 2) * self.spc) * self.bps

    def root_slots(self):
        """Byte offsets of the root directory's 32-byte slots."""
        if self.type != 32:
            o = (self.rsv + self.nfat * self.fatsz) * self.bps
            return [o + 32 * i for i in range(self.root_entries)]
        return [self.coff(c) + 32 * i for c in self.chain(self.root_cluster) for i in range(self.csize // 32)]

    def free_clusters(self):
        return sum(1 for c in range(2, self.clusters + 2) if self.get(c) == 0)

    def entries(self, slots):
        """(slot index, first cluster, name, attr) of each live short entry, up to the end mark."""
        out = []
        for i, o in enumerate(slots):
            if self.b[o] == 0:
                break
            if self.b[o] == 0xE5 or self.b[o + 11] == 0x0F:
                continue
            cl = struct.unpack_from("<H", self.b, o + 26)[0] | (struct.unpack_from("<H", self.b, o + 20)[0] << 16 if self.type == 32 else 0)
            out.append((i, cl, bytes(self.b[o:o + 11]), self.b[o + 11]))
        return out


# ---------------------------------------------------------------- building a seed's card

def sh(cmd, cwd, timeout=120):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, env=ENV, timeout=timeout)
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")


def filler(name, size):
    """Deterministic file content of a given size."""
    h = hashlib.sha256(name.encode()).digest()
    return (h * (size // len(h) + 1))[:size]


def build_card(card, workdir, image):
    """Makes the card image; returns (damaged paths, healthy for a log, notes)."""
    kib = card["clusters"] * card["spc"] // 2
    kib += {12: 64, 16: 400, 32: card["clusters"] // 64 + 600}[card["fat"]]
    cmd = ["mkfs.fat", "-C", "--invariant", "-i", "20210305", "-F", str(card["fat"]), "-s", str(card["spc"])]
    if card["fat"] != 32:
        cmd += ["-r", str(card["root_entries"])]
    rc, text = sh(cmd + [image, str(kib)], workdir)
    if rc != 0:
        raise RuntimeError("mkfs.fat: " + text)
    tree = os.path.join(workdir, "tree")
    os.makedirs(tree)
    if card["config"] is not None:
        with open(os.path.join(tree, "config.txt"), "w", newline="") as f:
            f.write(card["config"])
    for it in card["items"]:
        if it["kind"] == "run":
            d = os.path.join(tree, it["name"])
            os.makedirs(d, exist_ok=True)
            y, mo = it["name"][0:4], it["name"][4:7]
            with open(os.path.join(d, "MXQ001.000"), "wb") as f:
                f.write(b"$\tDate\tTime\tState\tComment\t\t\t\t\r\n")
                for k in range(it["records"]):
                    f.write(("$stmch\t%s-%s-old.%03d\tRecovery\tearlier run\r\n" % (y, mo, k)).encode())
        elif it["kind"] == "dir":
            os.makedirs(os.path.join(tree, it["path"]), exist_ok=True)
        else:
            p = os.path.join(tree, it["path"])
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(filler(it["path"], it["size"]))
    for root, dirs, files in os.walk(tree):
        for n in dirs + files:
            os.utime(os.path.join(root, n), (1000000000, 1000000000))
    names = sorted(os.listdir(tree))
    if names:
        rc, text = sh(["mcopy", "-s", "-i", image] + [os.path.join(tree, n) for n in names] + ["::/"], workdir)
        # A small root fills up ("No directory slots"): what fitted is the card.
    if card["deleted"]:
        sh(["mdel", "-i", image] + ["::/" + p for p in card["deleted"]], workdir)
    if card["fill_free"] is not None:
        # The filler's file, one cluster for now: its entry comes before any
        # stale entry, whose end mark must stay where the stale step puts it.
        p = os.path.join(workdir, FILLER_NAME)
        with open(p, "wb") as f:
            f.write(b"\0")
        os.utime(p, (1000000000, 1000000000))
        sh(["mcopy", "-i", image, p, "::/"], workdir)
    stale = []
    if card["stale"]:
        sdir = os.path.join(workdir, "stale")
        os.makedirs(sdir)
        for s in card["stale"]:
            with open(os.path.join(sdir, s["path"]), "wb") as f:
                f.write(filler(s["path"], s["size"]))
            os.utime(os.path.join(sdir, s["path"]), (1000000000, 1000000000))
        fat = Fat(image)
        before = len(fat.entries(fat.root_slots()))
        fat.save()
        rc, text = sh(["mcopy", "-i", image] + [os.path.join(sdir, s["path"]) for s in card["stale"]] + ["::/"], workdir)
        stale = rc == 0
    damaged, healthy = set(), True
    fat = Fat(image)
    slots = fat.root_slots()
    if stale:
        # Everything from the first stale entry set on lies past an end mark
        # and its clusters are free: dead entries of an earlier life.
        ents = fat.entries(slots)
        if len(ents) > before:
            first = ents[before][0]
            while first > 0 and fat.b[slots[first - 1] + 11] == 0x0F and fat.b[slots[first - 1]] not in (0, 0xE5):
                first -= 1
            for _, cl, _, _ in ents[before:]:
                for c in fat.chain(cl):
                    fat.set(c, 0)
            fat.b[slots[first]] = 0
    if card["fill_free"] is not None:
        free = fat.free_clusters()
        want = max(0, free - card["fill_free"])
        # The free space goes to the filler's file, as on a card filled by
        # use. Where its entry found no room (a full FAT12/16 root), the
        # clusters become a lost chain: fsck calls them unused, and the float
        # must not care either way.
        owner = next((e for e in fat.entries(slots) if e[2] == b"FILLER  BIN"), None)
        last = fat.chain(owner[1])[-1] if owner is not None and owner[1] >= 2 else None
        c, taken = 2, 0
        while taken < want and c < fat.clusters + 2:
            if fat.get(c) == 0:
                fat.set(c, 0x0FFFFFFF & {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[fat.type])
                if last is not None:
                    fat.set(last, c)
                last, taken = c, taken + 1
            c += 1
        if owner is not None and owner[1] >= 2:
            struct.pack_into("<I", fat.b, slots[owner[0]] + 28, len(fat.chain(owner[1])) * fat.csize)
    ents = fat.entries(slots)
    for kind in card["damage"]:
        if kind == "fat2" and fat.nfat > 1:
            c = 2 + (len(ents) * 7) % max(1, fat.clusters)
            fat.set(c, fat.get(c, 0) ^ 0x5, only=1)
        elif kind == "dirty":
            fat.b[65 if fat.type == 32 else 37] |= 1
        elif kind == "lost":
            for c in range(fat.clusters + 1, 1, -1):
                if fat.get(c) == 0:
                    fat.set(c, {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[fat.type])
                    break
        elif kind == "loop":
            files = [e for e in ents if not e[3] & 0x18 and e[1] >= 2]
            if files:
                i, cl, name, _ = files[0]
                fat.set(cl, cl)
                struct.pack_into("<I", fat.b, slots[i] + 28, 0xFFFFFFFF)
                damaged.add(name)
        elif kind == "freed-dir":
            dirs = [e for e in ents if e[3] & 0x10 and e[1] >= 2]
            if dirs:
                i, cl, name, _ = dirs[-1]
                for c in fat.chain(cl):
                    fat.set(c, 0)
                damaged.add(name)
                healthy = False
    fat.save()
    return damaged, healthy


def card_has_room(image):
    """Room for a log: 4 free clusters, and on FAT12/16 three free root slots
    in a row within one sector (a directory with a long name takes 3, and an
    entry set never crosses a sector)."""
    fat = Fat(image, write=False)
    slots = fat.root_slots()
    per_sector = fat.bps // 32
    run, best, ended = 0, 0, False
    for k, o in enumerate(slots):
        if k % per_sector == 0:
            run = 0
        ended = ended or fat.b[o] == 0
        run = run + 1 if ended or fat.b[o] == 0xE5 else 0
        best = max(best, run)
    room = fat.free_clusters() >= 4 and (fat.type == 32 or best >= 3)
    fat.close()
    return room


def card_full(image):
    fat = Fat(image, write=False)
    full = fat.type == 32 and fat.free_clusters() == 0
    fat.close()
    return full


def rmtree(path):
    subprocess.run(["rm", "-rf", "--", path], check=False)


def tree_of(image, workdir, tag):
    """{path: sha256} of every file on the card, read by short names with a
    bound on every chain and directory (a damaged card must not hang the
    check), and the lines of its MXQ logs."""
    try:
        fat = Fat(os.path.join(workdir, image), write=False)
    except (ValueError, struct.error, ZeroDivisionError):
        return None, None
    files, lines = {}, set()
    seen = set()
    stack = [("", fat.root_slots())]
    while stack:
        path, slots = stack.pop()
        for i, cl, name, attr in fat.entries(slots):
            if attr & 0x08 or name[:1] == b".":
                continue
            base = name[:8].decode("latin-1").rstrip()
            ext = name[8:].decode("latin-1").rstrip()
            p = path + "/" + base + ("." + ext if ext else "")
            chain = fat.chain(cl)
            if attr & 0x10:
                if cl < 2 or cl in seen:
                    files[p + "/"] = "loop"  # a directory reached twice: a loop
                    continue
                seen.add(cl)
                stack.append((p, [fat.coff(c) + 32 * k for c in chain for k in range(fat.csize // 32)]))
                continue
            size = struct.unpack_from("<I", fat.b, slots[i] + 28)[0]
            data = b"".join(fat.b[fat.coff(c):fat.coff(c) + fat.csize] for c in chain)[:size]
            files[p] = hashlib.sha256(data).hexdigest()
            if base.startswith("MXQ"):
                lines.update(l.rstrip("\r") for l in data.decode("utf-8", "replace").split("\n"))
    fat.close()
    return files, lines


def fsck_lines(image, workdir, repair=False):
    rc, text = sh(["fsck.fat", "-a" if repair else "-n", image], workdir, timeout=300)
    keep = []
    for l in text.split("\n"):
        # Counts move with what the run wrote; the kind of finding is what matters.
        l = re.sub(r"\d+", "N", l.replace(image, "IMG").rstrip())
        if l.startswith("fsck.fat ") or re.search(r": \d+ files, \d+/\d+ clusters", l) or not l:
            continue
        keep.append(l)
    return rc, keep


# ---------------------------------------------------------------- one run of float-sim

class Run:
    pass


def run_sim(sim, args, workdir, wall_limit):
    """Runs float-sim; the event log and the console read through pipes (a
    long run's logs are large), hashed whole and kept only where checked."""
    r = Run()
    er, ew = os.pipe()
    cmd = [sim] + args + ["--events", "/dev/fd/%d" % ew]
    p = subprocess.Popen(cmd, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, pass_fds=(ew,), env=ENV)
    os.close(ew)
    r.events, r.samples = [], 0
    hashes = {"events": hashlib.sha256(), "out": hashlib.sha256()}
    r.position_taken = 0
    r.err = b""

    def read_events():
        with os.fdopen(er, "rb") as f:
            for line in f:
                hashes["events"].update(line)
                if b'"event": "ctd_' in line:
                    r.samples += b"ctd_sample" in line
                    continue
                e = json.loads(line)
                if e["event"] == "state_action" and e["action"] == "finishGetPosition":
                    r.position_taken += 1
                r.events.append(e)

    def read_out():
        for line in p.stdout:
            hashes["out"].update(line)

    def read_err():
        r.err = p.stderr.read()

    threads = [threading.Thread(target=fn) for fn in (read_events, read_out, read_err)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + wall_limit
    r.stalled = False
    r.rss_mb, r.rss_early, started = 0.0, None, time.monotonic()
    while True:
        # The child's own high-water mark: wait4's ru_maxrss would include
        # this Python process's, inherited through fork.
        try:
            with open("/proc/%d/status" % p.pid) as f:
                m = re.search(r"VmHWM:\s+(\d+) kB", f.read())
                if m:
                    r.rss_mb = max(r.rss_mb, int(m.group(1)) / 1024.0)
                    if r.rss_early is None and time.monotonic() - started > EARLY_WALL:
                        r.rss_early = r.rss_mb
        except OSError:
            pass
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            r.stalled = True
            os.kill(p.pid, signal.SIGKILL)
            pid, status, ru = os.wait4(p.pid, 0)
            break
        time.sleep(0.005)
    p.returncode = os.waitstatus_to_exitcode(status)
    for t in threads:
        t.join()
    r.status = p.returncode
    r.err = r.err.decode("utf-8", "replace")
    r.hash = hashes["events"].hexdigest()[:16] + hashes["out"].hexdigest()[:16]
    r.cmd = cmd[:-2]
    return r


# ---------------------------------------------------------------- the invariants

def check_run(world, run_no, r, problems, rss_limit):
    where = "run %d: " % run_no
    end = [e for e in r.events if e["event"] == "end"]
    reason = end[-1]["reason"] if end else ""
    if r.stalled:
        problems.append(("stall", where + "no end within the wall-clock limit (killed)"))
        return
    if r.status < 0:
        problems.append(("signal", where + "ended by signal %d" % -r.status))
    elif r.status != 0:
        problems.append(("status", where + "exit status %d (%s)" % (r.status, reason or r.err.strip()[-200:])))
    if not end:
        problems.append(("status", where + "the event log has no end"))
    elif not re.match(r"duration reached|power cut at|the card lost power after block write", reason):
        problems.append(("status", where + "ended for an undocumented reason: " + reason))
    m = SANITIZER_RE.search(r.err)
    if m:
        problems.append(("sanitizer", where + "sanitizer: " + r.err[m.start():m.start() + 200]))
    if rss_limit and r.rss_mb > rss_limit:
        problems.append(("memory", where + "peak memory %.1f MB over %d MB" % (r.rss_mb, rss_limit)))
    if rss_limit and r.rss_early is not None and r.rss_mb - r.rss_early > GROWTH_MB:
        # A float in Recovery does the same thing every few seconds: its
        # simulator's memory must not keep growing.
        problems.append(("memory", where + "memory grew by %.1f MB after the first %.0f s of host time (%.1f MB peak)" %
                         (r.rss_mb - r.rss_early, EARLY_WALL, r.rss_mb)))
    t_end = end[-1]["t"] if end else 0.0
    cut = reason and reason != "duration reached"
    clock = next((e["t"] for e in r.events if e["event"] == "clock_set"), None)
    recovery = next((e["t"] for e in r.events if e["event"] == "state_entry" and e["state"] == "Recovery"), None)
    # A receiver that answers for ANSWER_WINDOW sets the clock.
    for a, b in answering(world, run_no):
        if min(b, t_end) - a >= ANSWER_WINDOW and (clock is None or clock > a + ANSWER_WINDOW):
            problems.append(("liveness-clock", where + "the receiver answered from %.3f s but the clock was %s" %
                             (a, "never set" if clock is None else "set only at %.3f s" % clock)))
            break
    if recovery is not None and not r.position_taken:
        for a, b in answering(world, run_no):
            start = max(a, recovery)
            if min(b, t_end) - start >= ANSWER_WINDOW:
                problems.append(("liveness-position", where + "the receiver answered from %.3f s in Recovery "
                                 "(entered at %.3f s) but no position was taken" % (start, recovery)))
                break
    return clock, t_end, cut


def fat_sectors(card):
    return (card["clusters"] + 2) * {12: 1.5, 16: 2, 32: 4}[card["fat"]] / 512


def card_entries(card):
    """Directory entries the world put on its card: a run is its directory and its file."""
    n = sum(2 if it["kind"] == "run" else 1 for it in card["items"])
    return n + len(card["stale"]) + (card["config"] is not None)


def card_healthy_at(world, run_no, t0, t1):
    """No card fault of the world strikes in [0, t1] of this run."""
    if run_no != 0:
        return True
    for at, e in world["events"]:
        if at <= t1 and (e.startswith("card") or e == "power-cut"):
            return False
    return True


def explore_world(sim, world, keep=False, rss_limit=0, scratch=None):
    """Runs one world; returns (problems [(kind, text)], run hashes, facts)."""
    workdir = tempfile.mkdtemp(prefix="explore-", dir=scratch)
    problems, hashes = [], []
    try:
        image = "card.img"
        img = os.path.join(workdir, image)
        card = world["card"]
        if card is not None:
            damaged, healthy = build_card(card, workdir, img)
            with open(img, "rb") as f:
                hashes.append(hashlib.sha256(f.read()).hexdigest()[:16])
            before, _ = tree_of(image, workdir, "before")
            _, fsck_before = fsck_lines(image, workdir)
        acked, any_cut = [], False
        runs = [0] + ([1] if world["reboot"] and card is not None else [])
        for run_no in runs:
            # Each run may fill the root or the card for the next.
            room = card is not None and card_has_room(img)
            args = float_sim_args(world, run_no, image)
            sim_s = world["duration_s"] if run_no == 0 else world["reboot"]["duration_s"]
            r = run_sim(sim, args, workdir, 120 + sim_s / 2000.0)
            hashes.append(r.hash)
            got = check_run(world, run_no, r, problems, rss_limit)
            if got is None:
                break
            clock, t_end, cut = got
            any_cut |= bool(cut) or any(e.startswith("card") for _, e in (world["events"] if run_no == 0 else []))
            # The log is opened and the card listed between these two actions.
            def action_at(name):
                return next((e["t"] for e in r.events if e["event"] == "state_action" and
                             e["state"] == "InitPlatform" and e["action"] == name), None)
            list_from, list_to = action_at("openLogFiles"), action_at("readConfigFile")
            if card is not None and healthy and list_from is not None and list_to is not None and \
                    card_healthy_at(world, run_no, 0, list_to):
                entries = card_entries(card)
                took = list_to - list_from
                if os.environ.get("EXPLORE_TRACE_LISTING"):
                    print("listing %d %d %.3f %d %d" % (world["seed"], entries, took, card["fat"], card["spc"]),
                          file=sys.stderr)
                bound = LIST_BASE + LIST_PER_ENTRY * entries + LIST_PER_FAT_SECTOR * fat_sectors(card)
                if took > bound:
                    problems.append(("listing", "run %d: opening the log and listing the card took %.3f s on a card "
                                     "of %d entries (bound %.3f s)" % (run_no, took, entries, bound)))
            recs = [e for e in r.events if e["event"] == "log_record"]
            acked += [e["record"] for e in recs if e.get("written") and e.get("record")]
            if card is not None and healthy and room and clock is not None and t_end >= clock + LOG_WINDOW and \
                    card_healthy_at(world, run_no, 0, clock + LOG_WINDOW) and \
                    not any(e.get("written") for e in recs if e["t"] <= clock + LOG_WINDOW):
                problems.append(("liveness-log", "run %d: a healthy card, the clock set at %.3f s, and no record "
                                 "written by %.3f s" % (run_no, clock, clock + LOG_WINDOW)))
            if card is None:
                continue
            after, lines = tree_of(image, workdir, "after%d" % run_no)
            if after is None:
                problems.append(("card", "run %d: mtools could not read the card back" % run_no))
                continue
            lost = [a for a in acked if a not in lines]
            if lost:
                problems.append(("lost-record", "run %d: %d acknowledged record(s) not on the card, e.g. %r" %
                                 (run_no, len(lost), lost[0])))
            gone = sorted(p for p, h in before.items() if after.get(p) != h)
            loops = sorted(p for p, h in after.items() if h == "loop" and before.get(p) != "loop")
            if loops:
                problems.append(("card", "run %d: a directory reached twice (a loop): %s" % (run_no, loops[0])))
            if gone:
                problems.append(("lost-file", "run %d: %d file(s) on the card before changed or gone, e.g. %s" %
                                 (run_no, len(gone), gone[0])))
        if card is not None and not problems:
            rc, after_fsck = fsck_lines(image, workdir)
            # fsck.fat reads past an end mark: before the run it counts a dead
            # entry's clusters, taken since by the filler's lost chain, as used.
            # The float zeroes dead entries when it writes past an end mark, and
            # then the lost chain it was always meant to be shows as unused.
            lost_chain = bool(card["stale"]) and card["fill_free"] is not None
            new = [l for l in after_fsck if l not in fsck_before and not (any_cut and FSCK_CUT_OK.search(l))
                   and not (lost_chain and LOST_CHAIN_OK.search(l))
                   and not (any_cut and card["stale"] and DEAD_LFN_CUT_OK.search(l))]
            if new:
                problems.append(("fsck", "fsck.fat -n finds new: " + " | ".join(new[:4])))
            if card_full(img) and any(FULL_CARD_LOST_CHAIN.search(l) for l in after_fsck):
                print("seed %s: note: fsck.fat -a not run: a full card with a lost chain, which it cannot repair" %
                      world.get("seed"), file=sys.stderr)
            else:
                shutil.copy(img, os.path.join(workdir, "repaired.img"))
                rc, _ = fsck_lines("repaired.img", workdir, repair=True)
                _, lines = tree_of("repaired.img", workdir, "repaired")
                lost = [a for a in acked if lines is None or a not in lines]
                if lost:
                    problems.append(("lost-after-fsck", "%d acknowledged record(s) lost by fsck.fat -a, e.g. %r" %
                                     (len(lost), lost[0])))
            with open(img, "rb") as f:
                hashes.append(hashlib.sha256(f.read()).hexdigest()[:16])
    except subprocess.TimeoutExpired as e:
        problems.append(("tool", "a card tool timed out: %s" % " ".join(e.cmd[:3])))
    finally:
        if keep:
            print("explore: kept " + workdir, file=sys.stderr)
        else:
            rmtree(workdir)
    return problems, hashes


# ---------------------------------------------------------------- the shrinker

def candidates(w):
    """Smaller worlds, the biggest cuts first."""
    def v(f):
        n = copy.deepcopy(w)
        f(n)
        return n
    if w["reboot"]:
        yield v(lambda n: n.update(reboot=None))
    if w["power_cut_after_writes"]:
        yield v(lambda n: n.update(power_cut_after_writes=None))
    for i in range(len(w["events"])):
        yield v(lambda n, i=i: n["events"].pop(i))
    g = w["gnss"]
    if g["late"]:
        yield v(lambda n: n["gnss"].update(late=0.0))
    if g["mood"] != "normal":
        yield v(lambda n: n["gnss"].update(mood="normal"))
    if g["latency"] is not None:
        yield v(lambda n: n["gnss"].update(latency=None))
    if w["ctd"] != "normal":
        yield v(lambda n: n.update(ctd="normal"))
    if w["duration_s"] > 3:
        last = max([a for a, _ in w["events"]] + [g["late"], 0]) + ANSWER_WINDOW + 3
        for d in (3, 10, 40, int(last)):
            if d < w["duration_s"] and d >= last - ANSWER_WINDOW:
                yield v(lambda n, d=d: n.update(duration_s=d))
    c = w["card"]
    if c is None:
        return
    items = c["items"]
    if len(items) > 1:
        half = len(items) // 2
        yield v(lambda n: n["card"].update(items=items[:half]))
        yield v(lambda n: n["card"].update(items=items[half:]))
    for i in range(len(items)):
        yield v(lambda n, i=i: n["card"]["items"].pop(i))
    for key, empty in (("deleted", []), ("stale", []), ("fill_free", None)):
        if c[key] != empty:
            yield v(lambda n, key=key, empty=empty: n["card"].update({key: empty}))
    for i in range(len(c["stale"])):
        if len(c["stale"]) > 1:
            yield v(lambda n, i=i: n["card"]["stale"].pop(i))
    for i in range(len(c["damage"])):
        yield v(lambda n, i=i: n["card"]["damage"].pop(i))
    if c["config"] is not None:
        yield v(lambda n: n["card"].update(config=None))
    if c["fat"] == 32:
        yield v(lambda n: n["card"].update(fat=16, clusters=4200, spc=1, root_entries=512))
    if c["fat"] >= 16:
        yield v(lambda n: n["card"].update(fat=12, clusters=64, spc=1, root_entries=512))
    if c["spc"] > 1:
        yield v(lambda n: n["card"].update(spc=1))
    lo = {12: 64, 16: 4200, 32: 66000}[c["fat"]]
    if c["clusters"] > lo:
        yield v(lambda n: n["card"].update(clusters=max(lo, (c["clusters"] + lo) // 2)))
        yield v(lambda n: n["card"].update(clusters=lo))


def shrink(sim, world, kinds, rss_limit, log):
    """Greedy reduction: keeps any smaller world that still fails with one of
    the same kinds of problem, until no candidate does."""
    tries = 0
    changed = True
    while changed:
        changed = False
        for cand in candidates(world):
            tries += 1
            probs, _ = explore_world(sim, cand, rss_limit=rss_limit)
            if any(k in kinds for k, _ in probs):
                world = cand
                changed = True
                log("shrink: %d faults, %s -> %s" % (
                    len(world["events"]) + bool(world["power_cut_after_writes"]) + bool(world["reboot"]),
                    describe_card(world["card"]), "; ".join(t for _, t in probs)[:160]))
                break
    return world, tries


def describe_card(c):
    if c is None:
        return "no card"
    return "FAT%d %d clusters x %d, %d items" % (c["fat"], c["clusters"], c["spc"], len(c["items"]))


# ---------------------------------------------------------------- the command line

def parse_seeds(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += range(int(a), int(b) + 1)
        elif part:
            out.append(int(part))
    return out


def read_list(path):
    """Lines: 'SEEDS [known=TAG]' or 'world JSON [known=TAG]'; # comments."""
    cases = []
    with open(path) as f:
        for line in f:
            line = line.split(" #", 1)[0].strip()
            if not line or line.startswith("#"):
                continue
            known = None
            m = re.search(r"\s+known=(\S+)$", line)
            if m:
                known, line = m.group(1), line[:m.start()]
            if line.startswith("world "):
                w = json.loads(line[6:])
                cases.append((w, known))
            else:
                cases += [(s, known) for s in parse_seeds(line)]
    return cases


def replay_cmd(prog_sim, case, masks):
    me = sys.argv[0]
    if isinstance(case, int):
        return "%s --float-sim %s --seed %d%s" % (me, prog_sim, case, " --mask " + ",".join(masks) if masks else "")
    return "%s --float-sim %s --world '%s'" % (me, prog_sim, json.dumps(case, separators=(",", ":")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--float-sim", help="the float-sim to explore")
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--seeds", help="seeds: 1-10000, or 5,9,12-20")
    g.add_argument("--seed", type=int)
    g.add_argument("--world", help="a world as JSON (what --show and the shrinker print)")
    g.add_argument("--list", help="a seed list file (tests/explore/*.txt)")
    ap.add_argument("--mask", default="", help="leave these out of every generated world (comma-separated: %s), "
                    "to look past faults being mended" % ", ".join(sorted(MASKS)))
    ap.add_argument("--twice", action="store_true", help="run each world twice and compare every byte")
    ap.add_argument("--shrink", action="store_true", help="reduce each failing world and print it")
    ap.add_argument("--show", action="store_true", help="print the world(s) as JSON and run nothing")
    ap.add_argument("--keep", action="store_true", help="keep each world's directory")
    ap.add_argument("--rss-limit-mb", type=int, default=32, help="peak memory of one float-sim (0: no check)")
    ap.add_argument("--scratch", help="directory for the worlds' cards (default: $TMPDIR)")
    a = ap.parse_args()

    if a.seeds:
        cases = [(s, None) for s in parse_seeds(a.seeds)]
    elif a.seed is not None:
        cases = [(a.seed, None)]
    elif a.world:
        cases = [(json.loads(open(a.world).read() if os.path.exists(a.world) else a.world), None)]
    else:
        cases = read_list(a.list)
    if a.show:
        for c, _ in cases:
            print(json.dumps(gen_world(c, [m for m in a.mask.split(",") if m]) if isinstance(c, int) else c,
                             separators=(",", ":")))
        return 0
    if not a.float_sim:
        ap.error("--float-sim is needed to run")
    sim = os.path.abspath(a.float_sim)
    masks = [m for m in a.mask.split(",") if m]
    for m in masks:
        if m not in MASKS:
            ap.error("unknown --mask " + m)
    failed = known_failed = mended = 0
    t0 = time.monotonic()
    for case, known in cases:
        world = gen_world(case, masks) if isinstance(case, int) else case
        name = "seed %d" % case if isinstance(case, int) else "world (seed %s, shrunk)" % world.get("seed")
        t1 = time.monotonic()
        probs, hashes = explore_world(sim, world, keep=a.keep, rss_limit=a.rss_limit_mb, scratch=a.scratch)
        if time.monotonic() - t1 > 60:
            print("%s: slow: %.0f s" % (name, time.monotonic() - t1), flush=True)
        if a.twice:
            probs2, hashes2 = explore_world(sim, world, rss_limit=a.rss_limit_mb, scratch=a.scratch)
            if hashes2 != hashes:
                probs.append(("determinism", "the same world ran differently: %s vs %s" % (hashes, hashes2)))
        if not probs:
            if known:
                mended += 1
                print("%s: holds (known=%s no longer fails: the fault is mended)" % (name, known), flush=True)
            elif len(cases) <= 50:
                print("%s: holds" % name, flush=True)
            continue
        if known:
            known_failed += 1
            print("%s: known fault %s: %s" % (name, known, "; ".join(t for _, t in probs)), flush=True)
            continue
        failed += 1
        print("%s: FAIL: %s" % (name, "; ".join(t for _, t in probs)), flush=True)
        print("  replay: " + replay_cmd(a.float_sim, case, masks), flush=True)
        if a.shrink:
            small, tries = shrink(sim, world, {k for k, _ in probs}, a.rss_limit_mb,
                                  lambda s: print("  " + s, file=sys.stderr, flush=True))
            print("  shrunk in %d tries: %s" % (tries, describe_card(small["card"])), flush=True)
            print("  replay shrunk: " + replay_cmd(a.float_sim, small, []), flush=True)
    secs = time.monotonic() - t0
    print("%d world(s) in %.1f s (%.0f per hour): %d failed, %d known faults, %d known faults mended" % (
        len(cases), secs, len(cases) * 3600 / secs if secs else 0, failed, known_failed, mended), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

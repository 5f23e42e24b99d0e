#!/usr/bin/env python3
"""Worst-case stack of the Cortex-M7 image, from its machine code: each
function's frame from its prologue (push, stmdb, vpush, sub sp), the call
graph from its direct calls and tail calls, and its indirect calls resolved
by rule for our own code (state hooks, disk driver table, DMA callbacks,
static constructors) and, in the libraries, to the targets an emulated run's
instruction trace shows them calling. Recursion is cut and reported.
Figures from reset and from each interrupt priority level; the levels nest,
each adding its handler's deepest path and the core's exception frame: 8
words, or 26 with the FPU's state when the code it pre-empts may use the FPU
(lazy stacking reserves the space whenever that code has run a floating-point
instruction), plus a word of alignment padding."""
import glob
import os
import re
import subprocess
import sys
from functools import lru_cache

FRAME_BASIC = 32 + 4  # 8 words, and the padding that keeps the stack 8-byte aligned
FRAME_FP = 104 + 4    # with the 18 words of FP state

# Handlers by pre-emption level, lowest priority first; the levels nest.
LEVELS = [
    ("SysTick (15)", ["SysTick_Handler"]),
    ("SD card, card detect (14)", ["SDMMC1_IRQHandler", "EXTI9_5_IRQHandler", "RTC_Alarm_IRQHandler"]),
    ("CTD link (1)", ["USART2_IRQHandler", "DMA1_Stream2_IRQHandler"]),
    ("GNSS link (0)", ["USART1_IRQHandler", "DMA1_Stream0_IRQHandler", "DMA1_Stream1_IRQHandler"]),
    ("faults (HardFault, NMI)", ["HardFault_Handler", "NMI_Handler"]),
]


def parse(elf, objdump):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], capture_output=True, text=True,
                          check=True).stdout
    funcs = {}  # name -> dict(addr, frame, calls set, indirect bool)
    starts = {}
    cur = None
    for line in text.split("\n"):
        m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if m:
            cur = m.group(2)
            funcs[cur] = {"addr": int(m.group(1), 16), "frame": 0, "calls": set(), "indirect": False,
                          "fp": False}
            starts[int(m.group(1), 16)] = cur
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not m or cur is None:
            continue
        op, args = m.group(2), m.group(3)
        f = funcs[cur]
        if op in ("push", "push.w") or (op in ("stmdb", "stmdb.w") and args.startswith("sp!")):
            regs = re.search(r"\{(.*)\}", args)
            if regs:
                f["frame"] += 4 * count_regs(regs.group(1))
        elif op == "vpush":
            regs = re.search(r"\{(.*)\}", args)
            if regs:
                n = count_regs(regs.group(1))
                f["frame"] += n * (8 if "d" in regs.group(1) else 4)
        elif op in ("sub", "sub.w", "subw") and re.match(r"sp,\s*(sp,\s*)?#", args):
            f["frame"] += int(re.search(r"#(\d+)", args).group(1))
        if op.startswith("v") and op not in ("vpush", "vpop"):
            f["fp"] = True
        if op in ("bl", "blx") and "<" in args:
            f["calls"].add(re.search(r"<([^>+]+)", args).group(1))
        elif op in ("blx",) and re.match(r"r\d+|ip|lr", args):
            f["indirect"] = True
        elif op in ("b.w", "b") and "<" in args:
            t = re.search(r"<([^>+]+)", args).group(1)
            if t != cur and "+" not in re.search(r"<([^>]+)>", args).group(1):
                f["calls"].add(t)  # a tail call
        elif op == "bx" and re.match(r"r\d+|ip", args) and args.split()[0] != "lr":
            f["indirect"] = True
    return funcs, starts


def count_regs(spec):
    n = 0
    for part in spec.split(","):
        part = part.strip()
        r = re.match(r"([rsd])(\d+)-[rsd]?(\d+)", part)
        n += int(r.group(3)) - int(r.group(2)) + 1 if r else 1
    return n


def address_taken(elf, readelf, starts):
    """Functions whose address (with the Thumb bit) sits in the image's data."""
    out = subprocess.run([readelf, "-x", ".rodata", "-x", ".data", "-x", ".init_array", elf],
                         capture_output=True, text=True).stdout
    words = set()
    for line in out.split("\n"):
        m = re.match(r"\s+0x[0-9a-f]+ ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            for w in m.group(1).split():
                v = int.from_bytes(bytes.fromhex(w), "little")
                words.add(v)
    taken = set()
    for v in words:
        if v & 1 and (v - 1) in starts:
            taken.add(starts[v - 1])
    return taken


# Indirect calls of our own code: caller (demangled, regex) -> targets.
RULES = [
    (r"^main$", r"^(InitPlatformState|RecoveryState|StateBase)::(doStateEntry|doStateActions|checkEvents|doStateExit)\("),
    (r"^HAL_DMA_IRQHandler$", r"dmaTxComplete"),
    (r"^ffi::(disk_rd|disk_wr|mount_volume|validate)\(", r"^SD_(initialize|status|read|write|ioctl)\("),
    (r"^__libc_init_array$", r"^_GLOBAL__sub_I_"),
]


def su_key(signature):
    head = signature.split("(")[0]
    return head.split(" ")[-1]


def stack_usage(build_dir):
    """The compiler's own frame sizes (-fstack-usage) of our code, by name."""
    frames = {}
    for path in glob.glob(os.path.join(build_dir, "**", "*.su"), recursive=True):
        for line in open(path):
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                key = su_key(parts[0].split(":", 3)[-1])
                frames[key] = max(frames.get(key, 0), int(parts[1]))
    return frames


def main(elf, edges_path=None, prefix="arm-none-eabi-"):
    sys.setrecursionlimit(100000)
    funcs, starts = parse(elf, prefix + "objdump")
    names = list(funcs)
    dem = dict(zip(names, subprocess.run([prefix + "c++filt"], input="\n".join(names), capture_output=True,
                                         text=True).stdout.split("\n")))
    # Where the compiler states a frame for our code, the larger figure holds.
    su = stack_usage(os.path.dirname(os.path.abspath(elf)))
    checked = differ = 0
    for name, f in funcs.items():
        k = su_key(dem[name])
        if k in su:
            checked += 1
            if su[k] != f["frame"]:
                differ += 1
            f["frame"] = max(f["frame"], su[k])
    seen = {}
    if edges_path:
        for line in open(edges_path):
            a, b = line.split()
            seen.setdefault(a, set()).add(b)
    unresolved = 0
    for name, f in funcs.items():
        if not f["indirect"]:
            continue
        targets = set()
        for caller, target in RULES:
            if re.search(caller, dem[name]):
                targets |= {n for n in names if re.search(target, dem[n])}
        targets |= seen.get(name, set()) - f["calls"]
        if not targets:
            unresolved += 1
        f["calls"] |= targets
    cycles = set()
    memo = {}
    active = set()

    # Depth-first with memo by function: a call back into a function still on
    # the walk is recursion, cut there and reported.
    def worst(name):
        if name in memo:
            return memo[name]
        f = funcs.get(name)
        if f is None:
            return 0, (name,)
        active.add(name)
        best, best_path = 0, ()
        for c in sorted(f["calls"]):
            if c in active:
                cycles.add((name, c))
                continue
            d, p = worst(c)
            if d > best:
                best, best_path = d, p
        active.discard(name)
        memo[name] = (f["frame"] + best, (name,) + best_path)
        return memo[name]

    def demangle(names):
        out = subprocess.run([prefix + "c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
        return out.strip().split("\n")

    def show(label, roots):
        d, p = max((worst(r) for r in roots if r in funcs), default=(0, ()))
        chain = demangle(list(p[:8]))
        print(f"  {label:<28} {d:>5} bytes  via {' > '.join(chain)}{' > ...' if len(p) > 8 else ''}")
        return d

    def uses_fp(roots):
        seen, todo = set(), [r for r in roots if r in funcs]
        while todo:
            n = todo.pop()
            if n in seen or n not in funcs:
                continue
            seen.add(n)
            if funcs[n]["fp"]:
                return True
            todo.extend(funcs[n]["calls"])
        return False

    print("static worst case (frames from the machine code; indirect calls by rule and as traced):")
    total = show("from reset", ["Reset_Handler"])
    below_fp = uses_fp(["Reset_Handler"])
    frames = []
    for label, roots in LEVELS:
        frame = FRAME_FP if below_fp else FRAME_BASIC
        frames.append(frame)
        total += show(label, roots) + frame
        below_fp = uses_fp(roots)
    print(f"  {'all levels nested':<28} {total:>5} bytes (exception frames of {', '.join(map(str, frames))} bytes: "
          f"FP state only over code that uses the FPU)")
    print(f"  frames of {checked} functions of our code checked against -fstack-usage "
          f"({differ} differ; the larger is used)")
    print(f"  {sum(1 for f in funcs.values() if f['indirect']) - unresolved} functions with indirect calls resolved, "
          f"{unresolved} never reached in the run left alone; {len(cycles)} recursive edges cut")
    return total


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)

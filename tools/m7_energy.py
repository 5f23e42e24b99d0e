#!/usr/bin/env python3
"""The chip's duty cycle per state and per simulated day, and the
controller's charge per day in Sleep between cycles (as the firmware does)
and in Stop, from the counts of a traced emulated run (m7_trace.py) and the
currents in tools/m7_currents.txt. Prints Markdown tables.

  m7_energy.py COUNTS_JSON CURRENTS"""
import json
import sys

CLOCK_HZ = 64e6        # SYSCLK: HSI at 64 MHz, as the firmware configures it
CYCLES_PER_INSTR = 1   # an estimate: see the notes printed under the tables
ENTRY_CYCLES = 12      # exception entry, Cortex-M7, zero wait states
EXIT_CYCLES = 12       # exception return: the same eight words unstacked
DAY_S = 86400


def read_currents(path):
    """mode -> (value or None, unit, source)."""
    out = {}
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        mode, value, unit, source = line.split(None, 3)
        out[mode] = (None if value == "-" else float(value), unit, source)
    return out


def chip(state, share_line_s):
    ins = state["instructions"]
    work = sum(v for k, v in ins.items() if k.startswith("work:"))
    exc = sum(state["exceptions"].values())
    cycles = work * CYCLES_PER_INSTR + exc * (ENTRY_CYCLES + EXIT_CYCLES) + share_line_s * CLOCK_HZ
    tick = ins.get("work:SysTick_Handler", 0) * CYCLES_PER_INSTR + \
        state["exceptions"].get("SysTick_Handler", 0) * (ENTRY_CYCLES + EXIT_CYCLES)
    emulation = {k.split(":", 1)[1]: v for k, v in ins.items() if k.startswith("emulation:")}
    return dict(work=work, thread=ins.get("work:thread", 0), exc=exc, line_s=share_line_s, cycles=cycles,
                tick_cycles=tick, emulation=sum(emulation.values()), emulation_by=emulation,
                polling=ins.get("polling", 0),
                seconds=state["ticks"] / 1000.0, cycles_per_delay=state["delay_calls"])


def pct(x):
    return f"{100.0 * x:.3f} %"


def main(counts_path, currents_path):
    run = json.load(open(counts_path))
    cur = read_currents(currents_path)
    calls = sum(s["polled_calls"] for s in run["states"].values())
    line_s = run["polled_line_us"] / 1e6
    st = {}
    for name, s in run["states"].items():
        st[name] = chip(s, line_s * s["polled_calls"] / calls if calls else 0.0)
    init, rec = st["InitPlatform"], st["Recovery"]

    print("| state | simulated s | firmware, HAL and library instructions (of which thread mode) | exceptions taken "
          "| polled characters' line time | chip cycles | duty cycle at 64 MHz "
          "| board emulation instructions (left out) | emulated polling instructions (left out) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, c in st.items():
        print(f"| {name} | {c['seconds']:.3f} | {c['work']:,} ({c['thread']:,}) | {c['exc']:,} | "
              f"{c['line_s'] * 1000:.1f} ms | {c['cycles']:,.0f} | {pct(c['cycles'] / (c['seconds'] * CLOCK_HZ))} | "
              f"{c['emulation']:,} | {c['polling']:,} |")
    # A day: the start-up state once, then the recovery loop at the rate measured.
    rec_rate = rec["cycles"] / rec["seconds"]
    day_cycles = init["cycles"] + rec_rate * (DAY_S - init["seconds"])
    day_run_s = day_cycles / CLOCK_HZ
    emu_day = init["emulation"] + rec["emulation"] / rec["seconds"] * (DAY_S - init["seconds"])
    print(f"| a simulated day | {DAY_S} | | | | {day_cycles:,.0f} | {pct(day_run_s / DAY_S)} | {emu_day:,.0f} | |")
    print()
    groups = sorted({g for c in st.values() for g in c["emulation_by"]})
    print("| board emulation, left out of the chip's figures (instructions) | " + " | ".join(st) + " | per simulated day |")
    print("|---|" + "---:|" * (len(st) + 1))
    for g in groups:
        day = init["emulation_by"].get(g, 0) + \
            rec["emulation_by"].get(g, 0) / rec["seconds"] * (DAY_S - init["seconds"])
        print(f"| {g} | " + " | ".join(f"{c['emulation_by'].get(g, 0):,}" for c in st.values()) + f" | {day:,.0f} |")
    print()

    # Stop between cycles: the recovery loop's 1 kHz tick wake-ups go; one
    # wake-up (an exception's entry and return, and the wake-up time) per
    # main-cycle delay stays.
    wake = cur.get("stop-wakeup", (None, "us", ""))
    wake_s = (wake[0] or 0.0) / 1e6
    delays_per_s = rec["cycles_per_delay"] / rec["seconds"]
    rec_stop_rate = (rec["cycles"] - rec["tick_cycles"]) / rec["seconds"] + \
        delays_per_s * (ENTRY_CYCLES + EXIT_CYCLES + wake_s * CLOCK_HZ)
    stop_day_cycles = init["cycles"] + rec_stop_rate * (DAY_S - init["seconds"])
    stop_run_s = stop_day_cycles / CLOCK_HZ

    def charge(rows):
        total = 0.0
        out = []
        for mode, seconds in rows:
            value, unit, source = cur[mode]
            hours = seconds / 3600.0
            if value is None:
                out.append((mode, hours, "not given", "-", source))
                total = None
            else:
                ma = value / 1000.0 if unit == "uA" else value
                mah = ma * hours
                out.append((mode, hours, f"{value:g} {unit}", f"{mah:.3f}", source))
                if total is not None:
                    total += mah
        return out, total

    print("| per simulated day | mode | hours | supply current | charge (mAh) | source of the current |")
    print("|---|---|---:|---:|---:|---|")
    totals = []
    for label, rows in (("as built: Sleep (WFI) between ticks", [("run", day_run_s), ("sleep", DAY_S - day_run_s)]),
                        ("Stop between cycles", [("run", stop_run_s), ("stop", DAY_S - stop_run_s)])):
        lines, total = charge(rows)
        for mode, hours, current, mah, source in lines:
            print(f"| {label} | {mode} | {hours:.4f} | {current} | {mah} | {source} |")
        print(f"| {label} | total | 24 | | {'%.3f' % total if total is not None else 'needs every current'} | |")
        totals.append(total)
    print()
    sleep_h = (DAY_S - day_run_s) / 3600.0
    if None not in totals:
        print(f"Stop between cycles saves {totals[0] - totals[1]:.3f} mAh a day "
              f"({100.0 * (totals[0] - totals[1]) / totals[0]:.0f} % of the controller's charge).")
    elif cur["run"][0] is not None and cur["stop"][0] is not None and cur["sleep"][0] is None:
        fixed = totals[1] - cur["run"][0] * (day_run_s - stop_run_s) / 3600.0
        print(f"Stop between cycles saves {sleep_h:.3f} h x the Sleep current, less {fixed:.3f} mAh, a day "
              "(the Sleep current is not given).")
    print(f"Stop between cycles removes {rec['tick_cycles'] / rec['seconds'] / CLOCK_HZ * DAY_S:.1f} s a day of "
          f"tick handling (the 1 kHz SysTick wake-ups of the recovery loop) and keeps "
          f"{delays_per_s:.1f} wake-ups a second, one per main-cycle delay; "
          f"the chip then runs {stop_run_s:.1f} s a day instead of {day_run_s:.1f} s.")
    if wake[0] is None:
        print("The wake-up time from Stop is not given, so it is counted as nothing.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

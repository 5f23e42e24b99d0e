#!/usr/bin/env python3
"""Flash and RAM of the Cortex-M7 image by component, from the linker map.
Flash holds code, constants, tables and the initial values of .data; RAM
holds .data and .bss (the heap and stack reservations are given apart)."""
import re
import sys

COMPONENTS = [
    ("firmware", r"CMakeFiles/firmware\.dir/"),
    ("file system", r"CMakeFiles/fatfs\.dir/"),
    ("SD driver", r"CMakeFiles/sd_driver\.dir/"),
    ("platform", r"CMakeFiles/board\.dir/"),
    ("libstdc++", r"libstdc\+\+|libsupc\+\+"),
    ("newlib", r"libc_nano\.a|libm\.a|libg_nano\.a|libc\.a"),
    ("libgcc", r"libgcc\.a"),
]
FLASH_OUT = (".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM.exidx", ".preinit_array",
             ".init_array", ".fini_array")


def component(obj):
    for name, pat in COMPONENTS:
        if re.search(pat, obj):
            return name
    return "other"


def main(map_path):
    lines = open(map_path).read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
    flash = {n: 0 for n, _ in COMPONENTS}
    ram = {n: 0 for n, _ in COMPONENTS}
    flash["other"] = ram["other"] = 0
    out = None
    pending = None
    entry = re.compile(r"^ (\.\S+|COMMON)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for l in lines[start:]:
        m = re.match(r"^(\.\S+)\s", l) or re.match(r"^(\.\S+)$", l)
        if m:
            out = m.group(1)
            continue
        if re.match(r"^ (\.\S+|COMMON)$", l):
            pending = True
            continue
        m = entry.match(l)
        if not m:
            pending = None
            continue
        if m.group(1) is None and not pending:
            continue
        pending = None
        size = int(m.group(3), 16)
        addr = int(m.group(2), 16)
        if size == 0 or addr == 0 and out not in (".isr_vector",):
            if size == 0:
                continue
        c = component(m.group(4))
        if out in FLASH_OUT:
            flash[c] += size
        elif out == ".data":
            flash[c] += size
            ram[c] += size
        elif out == ".bss":
            ram[c] += size
    print(f"{'component':<12} {'flash':>8} {'RAM':>8}")
    for name in [n for n, _ in COMPONENTS] + ["other"]:
        if flash[name] or ram[name]:
            print(f"{name:<12} {flash[name]:>8} {ram[name]:>8}")
    print(f"{'total':<12} {sum(flash.values()):>8} {sum(ram.values()):>8}")


if __name__ == "__main__":
    main(sys.argv[1])

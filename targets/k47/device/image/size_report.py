#!/usr/bin/env python3
"""The chip image's size by module, from the linker's map: flash (code, read-only
data, the initial values of data) and RAM (data, bss), with the heap region, the
main stack and the thread stacks the service and application tables give, against
the chip's 4 MB of flash and 2.5 MB of SRAM.

usage: size_report.py MAP BUILD_DIR TABLES_CPP [--out FILE]
"""
import argparse
import re
from collections import defaultdict
from pathlib import Path

FLASH = 4 * 1024 * 1024
SRAM = 2560 * 1024

parser = argparse.ArgumentParser()
parser.add_argument("map")
parser.add_argument("build_dir")
parser.add_argument("tables")
parser.add_argument("--out")
args = parser.parse_args()

text = Path(args.map).read_text()
body = text[text.index("Linker script and memory map"):]

# Input sections: " .name  0xADDR  0xSIZE  file", the name on a line of its own when long.
section_re = re.compile(r"^ (\.\S+|COMMON)\s*(?:\n\s+)?(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$", re.M)
output_re = re.compile(r"^(\.\w+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", re.M)
outputs = [(m.start(), m.group(1)) for m in output_re.finditer(body)]


def output_of(position):
    name = None
    for start, n in outputs:
        if start > position:
            break
        name = n
    return name


KIND = {".text": "text", ".rodata": "rodata", ".ARM.exidx": "rodata", ".ARM.extab": "rodata",
        ".init_array": "rodata", ".boot_vector": "rodata", ".data": "data", ".bss": "bss",
        ".tdata": "data", ".tbss": "bss"}


def module_of(path):
    path = path.strip()
    archive = re.match(r"(.*?)\(([^)]*)\)$", path)
    if archive:
        path = archive.group(1)
    if "/arm-none-eabi/" in path or path.startswith("/usr/"):
        name = Path(path).name
        return "toolchain: " + ("newlib" if name.startswith(("libc", "libg", "libm")) else
                                "libstdc++" if "stdc++" in name or "supc++" in name else name)
    rel = Path(path)
    parts = rel.parts
    if "CMakeFiles" in parts:
        return "/".join(parts[:parts.index("CMakeFiles")])
    return "/".join(parts[:-1]) or str(rel)


sizes = defaultdict(lambda: defaultdict(int))
for m in section_re.finditer(body):
    size = int(m.group(3), 16)
    if size == 0 or int(m.group(2), 16) == 0:
        continue
    kind = KIND.get(output_of(m.start()))
    if kind is None:
        continue
    sizes[module_of(m.group(4))][kind] += size

symbols = {}
for name in ("k47_heap_start", "k47_heap_size", "k47_main_stack_size", "k47_bss_end"):
    found = re.search(r"0x([0-9a-f]+)\s+" + name + r"\s*=", body)
    symbols[name] = int(found.group(1), 16) if found else 0

# The thread stacks of the service and application tables, taken from the heap at start: every
# service runs at once, one application at a time.
tables = {}
for block in re.finditer(r"ORVANTA_(\w+)\[\] = \{(.*?)\};", Path(args.tables).read_text(), re.S):
    tables[block.group(1)] = [(m.group(1), int(m.group(2)))
                              for m in re.finditer(r'\{\w+, "([^"]+)", "[^"]*", (\d+),', block.group(2))]
services = tables.get("SERVICES", [])
apps = [row for name, rows in tables.items() if name != "SERVICES" for row in rows]

lines = []
lines.append(f"{'module':52} {'text':>9} {'rodata':>9} {'data':>8} {'bss':>8} {'flash':>9} {'RAM':>8}")
total = defaultdict(int)
for module in sorted(sizes, key=lambda m: -(sizes[m]["text"] + sizes[m]["rodata"] + sizes[m]["data"])):
    s = sizes[module]
    flash = s["text"] + s["rodata"] + s["data"]
    ram = s["data"] + s["bss"]
    for k in ("text", "rodata", "data", "bss"):
        total[k] += s[k]
    lines.append(f"{module:52} {s['text']:9d} {s['rodata']:9d} {s['data']:8d} {s['bss']:8d} {flash:9d} {ram:8d}")
flash = total["text"] + total["rodata"] + total["data"]
static_ram = total["data"] + total["bss"]
lines.append(f"{'total':52} {total['text']:9d} {total['rodata']:9d} {total['data']:8d} {total['bss']:8d} "
             f"{flash:9d} {static_ram:8d}")
lines.append("")
lines.append(f"flash: {flash} of {FLASH} bytes ({100 * flash / FLASH:.1f} %)")
heap = symbols["k47_heap_size"]
stack = symbols["k47_main_stack_size"]
ram = static_ram + heap + stack
lines.append(f"SRAM:  static data {static_ram} (room below the heap: "
             f"{symbols['k47_heap_start'] - 0x20000000} bytes), heap region {heap}, main stack {stack}: "
             f"{ram} of {SRAM} bytes ({100 * ram / SRAM:.1f} %)")
service_stacks = sum(size for _, size in services)
lines.append(f"thread stacks (from the heap): {len(services)} services {service_stacks} bytes together"
             + (f", the largest of {len(apps)} applications {max(size for _, size in apps)}" if apps else "")
             + f": {100 * (service_stacks + max([0] + [size for _, size in apps])) / heap:.1f} % of the heap region")
for name, size in services:
    lines.append(f"  {name:28} {size:6d}")
report = "\n".join(lines) + "\n"
print(report, end="")
if args.out:
    Path(args.out).write_text(report)

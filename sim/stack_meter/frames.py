#!/usr/bin/env python3
"""The stack meter's frame table of a program: for every function of the program whose
source place (file and line of its start) the device build's -fstack-usage files name,
its offset in the program, its frame on the chip, and whether its chip code uses the FPU
(then its task's context on the chip carries the FPU's registers too). Written beside
the program as "<program>.frames", one "<hex offset> <bytes> <0|1>" a line.

The device tree is built first, so its places are this source's; without a device tree
(never set up) no table is written and the kernel keeps its host estimate.

usage: frames.py NM PROGRAM DEVICE_BUILD_DIR OUTPUT
"""
import os
import re
import subprocess
import sys
from pathlib import Path

nm, program, device_dir, output = sys.argv[1:5]

if not (Path(device_dir) / "build.ninja").exists():
    if os.path.exists(output):
        os.remove(output)
    print(f"stack meter: no device tree at {device_dir} (scripts/setup makes it): "
          f"{os.path.basename(program)} keeps the host's stack estimate")
    sys.exit(0)
subprocess.run(["cmake", "--build", device_dir, "--target", "k47_check"], check=True, stdout=subprocess.DEVNULL)

# file:line:column:name<TAB>bytes<TAB>kind; several functions may share a place (template
# instances, constructor variants): the largest frame counts.
chip = {}
su_line = re.compile(r"^(.*?):(\d+):(\d+):.*\t(\d+)\t(\S+)$")
for su in Path(device_dir).rglob("*.su"):
    for line in su.read_text(errors="replace").splitlines():
        m = su_line.match(line)
        if not m:
            continue
        key = (os.path.normpath(m.group(1)), int(m.group(2)))
        chip[key] = max(chip.get(key, 0), int(m.group(4)))
if not chip:
    sys.exit(f"frames.py: no -fstack-usage files under {device_dir}: build the device tree first")

# The places of the functions whose chip code has a floating-point instruction: their names
# from the chip image's code, their places from the call-graph files (-fcallgraph-info).
place_of = {}
node = re.compile(r'^node: \{ title: "([^"]*)" label: "[^"\\]*\\n(.*?):(\d+):\d+')
for ci in Path(device_dir).rglob("*.ci"):
    for line in ci.read_text(errors="replace").splitlines():
        m = node.match(line)
        if m:
            name = m.group(1).rsplit(":", 1)[-1]
            place_of.setdefault(name, set()).add((os.path.normpath(m.group(2)), int(m.group(3))))
image = Path(device_dir) / "targets/k47/device/image/k47-device.elf"
code = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", str(image)], check=True,
                      capture_output=True, text=True).stdout
fpu = set()
name = None
for line in code.splitlines():
    label = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
    if label:
        name = label.group(1)
    elif name and re.match(r"^\s+[0-9a-f]+:\s+v[a-z]", line):
        fpu.update(place_of.get(name, ()))
        name = None

listing = subprocess.run([nm, "--defined-only", "-l", program], check=True, capture_output=True, text=True).stdout
symbol_line = re.compile(r"^([0-9a-f]+) [tTwW] \S+\t(.*):(\d+)$")
rows = {}
functions = 0
for line in listing.splitlines():
    m = symbol_line.match(line)
    if not m:
        continue
    key = (os.path.normpath(m.group(2)), int(m.group(3)))
    if key[0].startswith(("/usr/", "/build/")):
        continue
    functions += 1
    if key in chip:
        rows[int(m.group(1), 16)] = (chip[key], 1 if key in fpu else 0)
tmp = output + ".tmp"
with open(tmp, "w") as f:
    for offset in sorted(rows):
        f.write(f"{offset:x} {rows[offset][0]} {rows[offset][1]}\n")
os.replace(tmp, output)
print(f"stack meter: {len(rows)} of {functions} functions of {os.path.basename(program)} "
      f"have a frame of the chip build ({len(chip)} places, {len(fpu)} with FPU code)")

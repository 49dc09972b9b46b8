#!/usr/bin/env python3
"""Checks what the chip's image leaves unresolved: each symbol must belong to a part
that this build takes as headers only (the kernel, Debian's libraries) or to a host
backend of a stand-in; anything else (a firmware function never defined, a call into
the simulator) fails the build.

usage: image_check.py NM IMAGE KERNEL_HEADER_DIR...
"""
import re
import subprocess
import sys
from pathlib import Path

nm, image = sys.argv[1:3]

# The kernel's entries: every function its public headers and the chip's port declare.
kernel = set()
for kernel_dir in sys.argv[3:]:
    for header in Path(kernel_dir).glob("*.h"):
        kernel.update(re.findall(r"\b([A-Za-z_]\w*)\s*\(", header.read_text()))

GROUPS = [
    ("kernel (its implementation and the chip's port)", lambda s: s in kernel),
    ("cJSON (Debian's libcjson)", lambda s: s.startswith("cJSON_")),
    ("mbedTLS (Debian's libmbedtls)", lambda s: s.startswith(("mbedtls_", "psa_"))),
    ("libpng (Debian's)", lambda s: s.startswith("png_")),
    ("rlottie (Debian's, the Lottie renderer's C interface)", lambda s: s.startswith("lottie_")),
    ("the TCP/IP stand-in's Linux backend (libs/lwip/host)", lambda s: s.startswith("lwip_host_")),
    ("the USB stand-in's device controller (libs/tinyusb, simulated)", lambda s: s.startswith("dcd_")),
    ("the SD card's command layer (modelled in sim/board)", lambda s: s.startswith("k47_sdmmc_")),
    ("C++ thread-local storage (the kernel port's TLS)", lambda s: s == "__aeabi_read_tp"),
]

out = subprocess.run([nm, "-u", image], check=True, capture_output=True, text=True).stdout
undefined = sorted({line.split()[-1] for line in out.splitlines() if line.strip()})
counts = {name: 0 for name, _ in GROUPS}
unknown = []
for symbol in undefined:
    for name, match in GROUPS:
        if match(symbol):
            counts[name] += 1
            break
    else:
        unknown.append(symbol)
print(f"image: {len(undefined)} symbols left to parts not linked here")
for name, _ in GROUPS:
    if counts[name]:
        print(f"  {counts[name]:4d}  {name}")
if unknown:
    print("image: unresolved symbols of no known part (firmware code must define them):", file=sys.stderr)
    for symbol in unknown:
        print(f"  {symbol}", file=sys.stderr)
    sys.exit(1)

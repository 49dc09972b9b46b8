#!/usr/bin/env python3
"""Generate the FAT library's up-case data from the published exFAT format document.

Reads the recommended up-case table (the compressed table in the
document's markdown text), checks it against its published checksum and
for full coverage of the 65,536 UTF-16 units, and writes a C++ header with:
  - the compressed table as words, written as it is when formatting exFAT;
  - the same mapping as sorted runs (first, last, stride, delta), which the
    library searches to up-case a character.

usage: gen_upcase.py EXFAT.md OUT.h
       gen_upcase.py --mkfs OUT.h   (the table mkfs.exfat writes, where the
                                     format document is not at hand)
"""
import re
import sys

TABLE_HEADING = "Table 25 Recommended Up-case Table in Compressed Format"
CHECKSUM = 0xE619D30D


def read_table(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    start = [i for i, l in enumerate(lines) if TABLE_HEADING in l and l.lstrip().startswith("**")]
    if len(start) != 1:
        sys.exit(f"{path}: heading '{TABLE_HEADING}' not found once")
    words = []
    seen_rows = False
    for line in lines[start[0] + 1:]:
        m = re.match(r"^\|\s*\*\*([0-9A-Fa-f]{4})h\*\*\s*\|(.*)\|\s*$", line)
        if m:
            seen_rows = True
            if int(m.group(1), 16) != len(words):
                sys.exit(f"{path}: row {m.group(1)}h out of sequence")
            for cell in m.group(2).split("|"):
                cell = cell.strip().strip("*").strip()
                if cell:
                    if not re.fullmatch(r"[0-9A-Fa-f]{4}h", cell):
                        sys.exit(f"{path}: bad table entry '{cell}'")
                    words.append(int(cell[:-1], 16))
        elif seen_rows and not line.startswith("|"):
            break
    return words


def read_table_from_mkfs():
    """The up-case table of a volume freshly made by mkfs.exfat: the same
    recommended table, checked against the same checksum."""
    import os
    import struct
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "upcase.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.exfat", image], check=True, stdout=subprocess.DEVNULL)
        data = open(image, "rb").read()
    bps = 1 << data[108]
    spc = 1 << data[109]
    heap = struct.unpack_from("<I", data, 88)[0] * bps
    root = struct.unpack_from("<I", data, 96)[0]
    cluster = lambda c: heap + (c - 2) * bps * spc
    at = cluster(root)
    for off in range(at, at + bps * spc, 32):
        if data[off] == 0x82:  # up-case table entry
            first, length = struct.unpack_from("<IQ", data, off + 20)
            raw = data[cluster(first):cluster(first) + length]
            return list(struct.unpack("<%dH" % (length // 2), raw))
    sys.exit("mkfs.exfat: no up-case table entry in the root directory")


def checksum(words):
    s = 0
    for w in words:
        for b in (w & 0xFF, w >> 8):
            s = ((0x80000000 if s & 1 else 0) + (s >> 1) + b) & 0xFFFFFFFF
    return s


def expand(words):
    out = []
    i = 0
    while i < len(words):
        # 0xFFFF starts an identity run, except as the table's very last
        # entry, where it is the mapping of U+FFFF itself.
        if words[i] == 0xFFFF and i + 1 < len(words):
            out.extend(range(len(out), len(out) + words[i + 1]))
            i += 2
        else:
            out.append(words[i])
            i += 1
    return out


def runs(mapping):
    """Non-identity mappings as (first, last, stride, delta) runs: each run
    is the longer of the same-delta sequence at stride 1 and at stride 2 (the
    alternating upper/lower pairs of many blocks)."""
    left = {c for c in range(len(mapping)) if mapping[c] != c}
    result = []
    for c in sorted(left):
        if c not in left:
            continue
        d = mapping[c] - c
        best = None
        for stride in (1, 2):
            last = c
            while (last + stride) in left and mapping[last + stride] - (last + stride) == d:
                last += stride
            count = (last - c) // stride + 1
            if best is None or count > best[0]:
                best = (count, last, stride)
        _, last, stride = best
        for x in range(c, last + 1, stride):
            left.discard(x)
        result.append((c, last, stride, d))
    return result


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    words = read_table_from_mkfs() if sys.argv[1] == "--mkfs" else read_table(sys.argv[1])
    if checksum(words) != CHECKSUM:
        sys.exit(f"{sys.argv[1]}: up-case table checksum {checksum(words):08X}, expected {CHECKSUM:08X}")
    mapping = expand(words)
    if len(mapping) != 0x10000:
        sys.exit(f"{sys.argv[1]}: up-case table covers {len(mapping)} characters, not 65536")
    r = runs(mapping)
    check = list(range(0x10000))
    for first, last, stride, d in r:
        for x in range(first, last + 1, stride):
            check[x] = x + d
    assert check == mapping
    # wtoupper() takes the last run starting at or before a character: the
    # spans of the runs must not overlap.
    assert all(r[i][1] < r[i + 1][0] for i in range(len(r) - 1))
    out = [
        "// Generated by libs/fatfs/tools/gen_upcase.py from the exFAT format document's",
        "// recommended up-case table. Do not edit.",
        "#pragma once",
        "",
        "namespace ffi {",
        "",
        f"constexpr DWORD kUpcaseTableChecksum = 0x{CHECKSUM:08X};",
        f"constexpr UINT kUpcaseTableWords = {len(words)};",
        "// The compressed table as it is written to an exFAT volume.",
        "constexpr WORD kUpcaseTable[kUpcaseTableWords] = {",
    ]
    for i in range(0, len(words), 12):
        out.append("    " + " ".join(f"0x{w:04X}," for w in words[i:i + 12]))
    out += [
        "};",
        "",
        "// Characters first..last (every stride-th) up-case to themselves plus delta.",
        "struct UpcaseRun {",
        "    WORD first;",
        "    WORD last;",
        "    BYTE stride;",
        "    int32_t delta;",
        "};",
        f"constexpr UINT kUpcaseRunCount = {len(r)};",
        "constexpr UpcaseRun kUpcaseRuns[kUpcaseRunCount] = {",
    ]
    for i in range(0, len(r), 4):
        out.append("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}, {s}, {d}}}," for a, b, s, d in r[i:i + 4]))
    out += ["};", "", "} // namespace ffi", ""]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()

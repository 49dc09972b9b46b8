"""Snapshots of the simulated panels compared with frozen PNGs.

A frozen picture lives in tests/system/golden/<name>.png. With K47_FREEZE_GOLDEN=1 in the
environment a comparison writes the snapshot there instead (look at it before committing
it); otherwise a mismatch keeps the snapshot beside the state folder and fails with the
number of pixels that differ and where both pictures are."""
import os
import shutil
import struct
import zlib

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

_CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # grey, RGB, grey+alpha, RGBA


def read_png(path):
    """(width, height, channels, rows) of an 8-bit, non-interlaced PNG; rows are bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in _CHANNELS:
        raise ValueError("%s: only 8-bit non-interlaced grey or colour PNGs are read" % path)
    channels = _CHANNELS[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
            elif kind != 0:
                raise ValueError("%s: unknown row filter %d" % (path, kind))
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def differing_pixels(a, b):
    """How many pixels of two read_png results differ; None when their sizes differ."""
    if a[:3] != b[:3]:
        return None
    channels = a[2]
    count = 0
    for row_a, row_b in zip(a[3], b[3]):
        for x in range(0, len(row_a), channels):
            if row_a[x:x + channels] != row_b[x:x + channels]:
                count += 1
    return count


def back_panel(sim):
    """Path of a fresh snapshot of the back panel (the OLED's display RAM as it shows)."""
    return sim.control("back_panel png").strip()


def assert_golden(snapshot, name, keep_dir):
    """Compares the PNG at `snapshot` with the frozen `name`.png (see the module's text)."""
    golden = os.path.join(GOLDEN_DIR, name + ".png")
    if os.environ.get("K47_FREEZE_GOLDEN") == "1":
        os.makedirs(GOLDEN_DIR, exist_ok=True)
        shutil.copyfile(snapshot, golden)
        return
    if not os.path.exists(golden):
        raise AssertionError("no frozen picture %s: run with K47_FREEZE_GOLDEN=1, look at it, commit it" % golden)
    diff = differing_pixels(read_png(snapshot), read_png(golden))
    if diff == 0:
        return
    os.makedirs(keep_dir, exist_ok=True)
    kept = os.path.join(keep_dir, name + ".actual.png")
    shutil.copyfile(snapshot, kept)
    what = "a different size" if diff is None else "%d pixels differ" % diff
    raise AssertionError("%s: %s from %s; the snapshot is kept as %s" % (name, what, golden, kept))

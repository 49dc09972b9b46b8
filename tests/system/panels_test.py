#!/usr/bin/env python3
"""Boots k47-sim, asks for snapshots of both panels through the control
socket and with SIGUSR2, and compares them pixel by pixel with the frozen
images of the start screen (front: the LED matrix as round LEDs, 720 x 160
RGB; back: the OLED, 160 x 80 grey). The panels are drawn after "Startup
complete", so the snapshots are taken until they show the frozen pictures,
within a bound. K47_REFREEZE=1 writes the snapshots over the frozen ones
once the panels have settled. First it reads the device's clock through the
control socket ("clock"): the time the console stamps, moving on only."""
import os
import re
import shutil
import signal
import struct
import sys
import time
import zlib

import k47control
from k47sim import Sim

FRONT, BACK = "front_display.png", "back_display.png"
SETTLE_WAIT_S = 60   # from "Startup complete" to the start screen on a loaded host
REFREEZE_SETTLE_S = 10


def png_read(path):
    """(width, height, channels, rows) of an 8-bit grey or RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2) and interlace == 0, header
    channels = 3 if colour == 2 else 1
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytes(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


# The start screen's one moving part: the line under "START" on the front's
# LED row 13 (rows 130-139 of the snapshot, ten a LED) runs all the time.
MOVING_ROWS = {FRONT: range(130, 140), BACK: range(0)}


def same(path, frozen):
    got, want = png_read(path), png_read(frozen)
    assert got[:3] == want[:3], "%s is %r, frozen %r" % (path, got[:3], want[:3])
    moving = MOVING_ROWS.get(os.path.basename(frozen), range(0))
    bad = sum(1 for y, (a, b) in enumerate(zip(got[3], want[3])) if a != b and y not in moving)
    assert bad == 0, "%s: %d rows differ from %s" % (path, bad, frozen)


def differs(path, frozen):
    try:
        same(path, frozen)
        return None
    except AssertionError as e:
        return e


def snapshot_until_frozen(sim, frozen_dir):
    """Snapshots through the control socket until both show the frozen pictures."""
    deadline = time.monotonic() + SETTLE_WAIT_S
    while True:
        reply = sim.control("snapshot")
        paths = reply.split()
        assert [os.path.basename(p) for p in paths] == [FRONT, BACK], reply
        errors = [differs(p, os.path.join(frozen_dir, os.path.basename(p))) for p in paths]
        if not any(errors):
            return paths
        if time.monotonic() > deadline:
            raise next(e for e in errors if e)
        time.sleep(0.5)


def device_ms(sim):
    reply = sim.control("clock").strip()
    m = re.fullmatch(r"(\d+\.\d{3}) ms", reply)
    assert m, reply
    return float(m.group(1))


def check_clock(sim, started_ms):
    """The control socket's "clock" is the device time the console stamps: never behind
    the stamp of a line already out, never going back; it takes no words."""
    first = device_ms(sim)
    second = device_ms(sim)
    assert started_ms <= first <= second, (started_ms, first, second)
    try:
        sim.control("clock now")
        raise AssertionError("clock took a word")
    except k47control.ControlError as e:
        assert "usage: clock" in str(e), e


def main():
    binary, frozen_dir = sys.argv[1], sys.argv[2]
    sim = Sim(binary)
    try:
        started = int(re.match(r"\s*(\d+) ", sim.expect("Startup complete")).group(1))
        check_clock(sim, started)
        if os.environ.get("K47_REFREEZE") == "1":
            time.sleep(REFREEZE_SETTLE_S)
            for p in sim.control("snapshot").split():
                shutil.copy(p, frozen_dir)
        paths = snapshot_until_frozen(sim, frozen_dir)
        assert png_read(paths[0])[:3] == (720, 160, 3)
        assert png_read(paths[1])[:3] == (160, 80, 1)
        # The signal writes them again.
        for p in paths:
            os.remove(p)
        sim.proc.send_signal(signal.SIGUSR2)
        sim.expect("k47-sim: wrote " + paths[1])
        for p in paths:
            same(p, os.path.join(frozen_dir, os.path.basename(p)))
        print("1 passed, 0 failed")
    finally:
        sim.close()


if __name__ == "__main__":
    main()

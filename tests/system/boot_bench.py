#!/usr/bin/env python3
"""Boot times of k47-sim on a new state folder (and, with namespaces, again on the same folder,
warm): the wall time from its start to its network
("k47-sim: network:", the namespaces made), to "Startup complete", to the first lit picture on
either panel and to both panels first showing the whole start screen as drawn (every LED and
pixel lit where the frozen one is lit and dark where it is dark, the brightness aside, which
follows the light sensor for seconds more; snapshots as fast as the control socket gives them),
and
the device times (the console's millisecond stamps) of "Startup complete", the display
services' starts and the timer's start. Against the same boot with --net host (no
namespaces). Then, in host mode, each panel followed in device time from the last reset
(the control socket's "clock" read around every snapshot): its first lit picture and the
first that is the whole start screen, the logo's reveal included. Medians of ROUNDS boots each (default 3), with the host's load.
Usage: boot_bench.py K47_SIM [ROUNDS]"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from k47sim import Sim  # noqa: E402
from panels_test import FRONT, BACK, MOVING_ROWS, png_read  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panels")  # the start screen
DEVICE_LINES = ["Startup complete", "Back Display Service started", "Front Display Service started", "Starting Zolt"]
BOUND_S = 120
SCREEN_WINDOW_MS = 3000  # device time followed by snapshots
FRONT_DARK_LEVEL = 18  # a dark LED's disc in the front's snapshot


def rows_of(path):
    """The snapshot's rows, the front's moving line left out."""
    moving = MOVING_ROWS.get(os.path.basename(path).split("-")[-1], range(0))
    return [row for y, row in enumerate(png_read(path)[3]) if y not in moving]


def lit_mask(rows, floor):
    return [bytes(1 if v > floor else 0 for v in row) for row in rows]


# Each panel with the level above which a snapshot's value is lit.
FLOORS = ((FRONT, FRONT_DARK_LEVEL), (BACK, 0))
_golden_masks = {}


def golden_mask(panel, floor):
    if panel not in _golden_masks:
        _golden_masks[panel] = lit_mask(rows_of(os.path.join(GOLDEN, panel)), floor)
    return _golden_masks[panel]


def screen_times(sim):
    """Snapshots as fast as the control socket gives them, each followed by a reading of the
    device's clock, until SCREEN_WINDOW_MS of device time; then, per panel, the device time
    (ms) of its first lit picture and of the picture from which on it shows what it shows at
    the end (the whole start screen, checked against the frozen one LED by LED), and the
    median gap between snapshots (the figures' resolution). The light stays at the level
    the filter starts with, so the brightness never changes meanwhile."""
    shots = []
    work = tempfile.mkdtemp(prefix="k47-boot-bench-")
    try:
        while True:
            paths = sim.control("snapshot").split()
            after = float(sim.control("clock").split()[0])
            copies = {}
            for p in paths:
                copy = os.path.join(work, "%d-%s" % (len(shots), os.path.basename(p)))
                shutil.copyfile(p, copy)
                copies[os.path.basename(p)] = copy
            shots.append((after, copies))
            if after > SCREEN_WINDOW_MS:
                break
        times = {}
        for panel, floor in FLOORS:
            pictures = [rows_of(c[panel]) for _, c in shots]
            end = pictures[-1]
            if lit_mask(end, floor) != lit_mask(rows_of(os.path.join(GOLDEN, panel)), floor):
                raise SystemExit("%s at %.0f ms of device time is not the start screen" % (panel, shots[-1][0]))
            first = next((t for (t, _), rows in zip(shots, pictures) if any(max(r) > floor for r in rows)), -1)
            complete = shots[-1][0]
            for (t, _), rows in reversed(list(zip(shots, pictures))):
                if rows != end:
                    break
                complete = t
            times[panel] = (first, complete)
        gaps = [b[0] - a[0] for a, b in zip(shots, shots[1:])]
        return times, statistics.median(gaps) if gaps else 0.0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def boot(binary, args, state=None):
    t0 = time.monotonic()
    sim = Sim(binary, state_dir=state, args=args)
    try:
        sim.expect("k47-sim: network:", BOUND_S)
        t_net = time.monotonic() - t0
        sim.expect("Startup complete", BOUND_S)
        t_ready = time.monotonic() - t0
        # The start screen as drawn: every LED and pixel lit where the frozen one has it lit
        # and dark where it is dark, at whatever brightness the light sensor has reached.
        deadline = time.monotonic() + BOUND_S
        t_lit = None
        while True:
            paths = sim.control("snapshot").split()
            now = time.monotonic() - t0
            shown = {os.path.basename(p): rows_of(p) for p in paths}
            if t_lit is None and any(any(max(r) > floor for r in shown[panel]) for panel, floor in FLOORS):
                t_lit = now
            if all(lit_mask(shown[panel], floor) == golden_mask(panel, floor) for panel, floor in FLOORS):
                t_screen = now
                break
            if time.monotonic() > deadline:
                raise SystemExit("the panels never showed the start screen")
            time.sleep(0.02)
        ticks = device_ticks(sim)
        return t_net, t_ready, t_lit, t_screen, ticks
    finally:
        sim.power_off()
        sim.close()


def device_ticks(sim):
    """The console's device times of DEVICE_LINES."""
    sim.drain()
    ticks = {}
    for line in sim.seen:
        m = re.match(r"\s*(\d+) ", line)
        for text in DEVICE_LINES:
            if m and text in line and text not in ticks:
                ticks[text] = int(m.group(1))
    return ticks


def device_boot(binary):
    """One boot on a new state folder in host mode, its panels followed in device time, the
    ambient light at 10 lux (light level 0, where the sensor's filter starts)."""
    state = tempfile.mkdtemp(prefix="k47-state-")
    with open(os.path.join(state, "board_scenario.txt"), "w") as f:
        f.write("5000 3900 500 25 1 10 0.3\n")  # the board's power scenario at start, 10 lux
    sim = Sim(binary, state_dir=state, args=("--net", "host"))
    try:
        sim.expect("Startup complete", BOUND_S)
        times, gap = screen_times(sim)
        return times, gap, device_ticks(sim)
    finally:
        sim.power_off()
        sim.close()
        shutil.rmtree(state, ignore_errors=True)


def main(binary, rounds):
    runs = {"namespaces": [], "ns, warm": [], "--net host": []}
    device = []
    for _ in range(rounds):
        state = tempfile.mkdtemp(prefix="k47-state-")
        try:
            runs["namespaces"].append(boot(binary, (), state))
            runs["ns, warm"].append(boot(binary, (), state))
        finally:
            shutil.rmtree(state, ignore_errors=True)
        runs["--net host"].append(boot(binary, ("--net", "host")))
        device.append(device_boot(binary))
    print("host load (1, 5, 15 min): %.2f %.2f %.2f" % os.getloadavg())
    print("%-12s %8s %8s %8s %10s   device ms: %s" % ("network", "net s", "ready s", "lit s", "screen s",
                                                       ", ".join(DEVICE_LINES)))
    medians = {}
    for name, boots in runs.items():
        med = [statistics.median(b[i] for b in boots) for i in range(4)]
        ticks = [statistics.median(b[4].get(t, -1) for b in boots) for t in DEVICE_LINES]
        medians[name] = med
        print("%-12s %8.3f %8.3f %8.3f %10.3f   %s" % (name, med[0], med[1], med[2], med[3],
                                                    ", ".join("%.0f" % t for t in ticks)))
    print("(lit: a panel's first lit picture; screen: both panels first showing the whole start screen as "
          "drawn, lit where it is lit and dark where it is dark, the brightness aside)")
    print("ready with namespaces / ready with --net host: %.2f"
          % (medians["namespaces"][1] / medians["--net host"][1]))
    print("ready with namespaces: new folder %.3f s, warm %.3f s (goal under 0.5)"
          % (medians["namespaces"][1], medians["ns, warm"][1]))
    print("device time from reset (ms, medians; snapshots every %.0f ms of device time):"
          % statistics.median(d[1] for d in device))
    for panel in (FRONT, BACK):
        first = statistics.median(d[0][panel][0] for d in device)
        complete = statistics.median(d[0][panel][1] for d in device)
        print("  %-18s first lit %6.0f   start screen complete %6.0f" % (panel, first, complete))
    both = statistics.median(max(d[0][p][1] for p in (FRONT, BACK)) if min(d[0][p][1] for p in (FRONT, BACK)) >= 0
                             else -1 for d in device)
    print("  both panels complete %.0f ms (goal under 500)" % both)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)

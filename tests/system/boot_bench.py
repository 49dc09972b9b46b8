#!/usr/bin/env python3
"""Boot times of k47-sim on a new state folder: the wall time from its start to its network
("k47-sim: network:", the namespaces made), to "Startup complete" and to both panels showing
the frozen start screen (snapshots every 50 ms, compared as system_panel_snapshots does), and
the device times (the console's millisecond stamps) of "Startup complete", the display
services' starts and the timer's start. Against the same boot with --net host (no
namespaces). Medians of ROUNDS boots each (default 3), with the host's load.
Usage: boot_bench.py K47_SIM [ROUNDS]"""
import os
import queue
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from k47sim import Sim  # noqa: E402
from panels_test import FRONT, BACK, differs  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panels")  # the start screen
DEVICE_LINES = ["Startup complete", "Back Display Service started", "Front Display Service started", "Starting Zolt"]
BOUND_S = 120


def boot(binary, args):
    t0 = time.monotonic()
    sim = Sim(binary, args=args)
    try:
        sim.expect("k47-sim: network:", BOUND_S)
        t_net = time.monotonic() - t0
        sim.expect("Startup complete", BOUND_S)
        t_ready = time.monotonic() - t0
        deadline = time.monotonic() + BOUND_S
        while True:
            paths = sim.control("snapshot").split()
            if not any(differs(p, os.path.join(GOLDEN, os.path.basename(p))) for p in paths):
                break
            if time.monotonic() > deadline:
                raise SystemExit("the panels never showed the start screen")
            time.sleep(0.05)
        t_screen = time.monotonic() - t0
        while True:
            try:
                line = sim.lines.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                sim.seen.append(line)
        ticks = {}
        for line in sim.seen:
            m = re.match(r"\s*(\d+) ", line)
            for text in DEVICE_LINES:
                if m and text in line and text not in ticks:
                    ticks[text] = int(m.group(1))
        return t_net, t_ready, t_screen, ticks
    finally:
        sim.power_off()


def main(binary, rounds):
    runs = {"namespaces": [], "--net host": []}
    for _ in range(rounds):
        runs["namespaces"].append(boot(binary, ()))
        runs["--net host"].append(boot(binary, ("--net", "host")))
    print("host load (1, 5, 15 min): %.2f %.2f %.2f" % os.getloadavg())
    print("%-12s %10s %10s %12s   device ms: %s" % ("network", "net s", "ready s", "screen s", ", ".join(DEVICE_LINES)))
    medians = {}
    for name, boots in runs.items():
        med = [statistics.median(b[i] for b in boots) for i in range(3)]
        ticks = [statistics.median(b[3].get(t, -1) for b in boots) for t in DEVICE_LINES]
        medians[name] = med
        print("%-12s %10.3f %10.3f %12.3f   %s" % (name, med[0], med[1], med[2], ", ".join("%.0f" % t for t in ticks)))
    print("ready with namespaces / ready with --net host: %.2f"
          % (medians["namespaces"][1] / medians["--net host"][1]))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)

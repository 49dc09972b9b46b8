#!/usr/bin/env python3
"""The firmware's main road on one booted k47-sim in scaled time: each milestone drives the
device through its control socket as a person would (the mode switch, the keys), waits for
the console lines that say the device got there and compares the panels with frozen PNGs
(k47panels: K47_FREEZE_GOLDEN=1 freezes them anew).

The road so far: the boot, with the loader running the start-up hooks before it serves any
application; the desktop starting the switch's application (not built yet: its start error
goes to the message application) with the status bar on the back panel."""
import os
import sys
import tempfile
import time

from k47panels import assert_golden, back_panel
from k47sim import Sim

# Device time runs this many times faster than the host's, so timer periods pass quickly.
TIME_SCALE = "10"
CRASH = "[CRASH]"


class Milestone:
    def __init__(self, name, commands=(), lines=(), back_golden=None):
        self.name = name
        self.commands = list(commands)  # control-socket commands, in order
        self.lines = list(lines)        # console lines that must follow, in order
        self.back_golden = back_golden  # frozen picture of the back panel, or None


ROAD = [
    Milestone("boot",
              # The loader runs the hooks beside the rest of the start-up, so "Startup complete"
              # may come before or after them.
              lines=["Executing system start hooks", "All start hooks returned"]),
    Milestone("desktop",
              lines=['Status [3]: Application "zolt" not found', "Starting Message"],
              back_golden="timer_road_boot_back"),
]

# How long a panel may take to show what it must, once its console line is out.
PANEL_WAIT_S = 30


def expect_back_panel(sim, name, keep_dir):
    """The back panel comes to the frozen picture within PANEL_WAIT_S (frames are drawn and
    sent after the lines that announce them)."""
    deadline = time.monotonic() + PANEL_WAIT_S
    while True:
        try:
            assert_golden(back_panel(sim), name, keep_dir)
            return
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def main(binary):
    sim = Sim(binary, env={"K47_SIM_TIME_SCALE": TIME_SCALE})
    keep_dir = tempfile.mkdtemp(prefix="k47-timer-road-")
    try:
        for milestone in ROAD:
            for command in milestone.commands:
                sim.control(command)
            sim.expect_in_order(milestone.lines, forbid=[CRASH])
            if milestone.back_golden:
                expect_back_panel(sim, milestone.back_golden, keep_dir)
            print("milestone %s: ok" % milestone.name)
        os.rmdir(keep_dir)  # only snapshots of a failed comparison are kept
        print("%d passed, 0 failed" % len(ROAD))
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""The simulator's memory over a long idle run: the device boots to the timer's start screen
and idles for an hour of device time in scaled time (K47_SIM_TIME_SCALE 60: about 70 s of
host time); the host RSS of the firmware process, read every five device minutes once the
device has settled, must stay within a small bound of its level at the start of the hour. A
model that keeps a record of every bus event or command for ever grows it by megabytes an hour.
Usage: memory_test.py <k47-sim> [device minutes] [time scale]"""
import os
import re
import sys
import time

from k47sim import Sim

SETTLE_MINUTES = 5   # the card's bring-up, the first writes, the heap's working set
STEP_MINUTES = 5
BOUND_KIB = 512      # what the host allocator may keep of its arenas; a log of every bus event grows 2 MiB an hour


def firmware_pid(sim):
    """The launcher's child that runs the firmware."""
    pid = sim.proc.pid
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    with open("/proc/%s/cmdline" % child, "rb") as c:
                        if b"k47-firmware" in c.read():
                            return int(child)
        except OSError:
            pass
    raise AssertionError("no firmware process under k47-sim (pid %d)" % pid)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def device_minutes(sim):
    return float(sim.control("clock").split()[0]) / 60000.0


def wait_device(sim, minutes, scale):
    """Until the device's clock reads `minutes`: host time follows the scale, with slack for a
    loaded host (the device's time slows with it, so the wait is only bounded on one side)."""
    while True:
        now = device_minutes(sim)
        if now >= minutes:
            return now
        time.sleep(min(5.0, max(0.2, (minutes - now) * 60.0 / scale / 2)))


def main(binary, minutes, scale):
    sim = Sim(binary, env={"K47_SIM_TIME_SCALE": "%g" % scale})
    try:
        sim.expect("Startup complete", timeout=120)
        pid = firmware_pid(sim)
        wait_device(sim, SETTLE_MINUTES, scale)
        start = rss_kib(pid)
        samples = [(SETTLE_MINUTES, start)]
        at = SETTLE_MINUTES
        while at < SETTLE_MINUTES + minutes:
            at = min(at + STEP_MINUTES, SETTLE_MINUTES + minutes)
            wait_device(sim, at, scale)
            samples.append((at, rss_kib(pid)))
        assert sim.proc.poll() is None, sim.tail()
        text = ", ".join("%d min %d KiB" % s for s in samples)
        print("firmware RSS over %d device minutes at time scale %g: %s" % (minutes, scale, text))
        top = max(k for _, k in samples)
        assert top - start <= BOUND_KIB, "RSS grew %d KiB (bound %d): %s" % (top - start, BOUND_KIB, text)
        print("OK: grew %d KiB at most (bound %d KiB)" % (top - start, BOUND_KIB))
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 60, float(sys.argv[3]) if len(sys.argv) > 3 else 60.0)

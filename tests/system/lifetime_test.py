#!/usr/bin/env python3
"""k47-sim takes its firmware process with it however it ends: after `kill -9` of the
launcher the firmware process is gone too, within a bounded wait, not left as an orphan."""
import os
import signal
import sys
import time

from k47sim import Sim, DEFAULT_TIMEOUT


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def running(pid):
    """Alive and not a zombie waiting for whoever adopted it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")


def main(binary):
    sim = Sim(binary)
    try:
        sim.expect("Startup complete")
        firmware = children(sim.proc.pid)
        assert firmware, "no firmware process under k47-sim"
        os.kill(sim.proc.pid, signal.SIGKILL)
        sim.proc.wait(timeout=DEFAULT_TIMEOUT)
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while any(running(p) for p in firmware) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = [p for p in firmware if running(p)]
        for p in left:
            os.kill(p, signal.SIGKILL)
        assert not left, "the firmware process %s outlived k47-sim" % left
        print("the firmware process ended with k47-sim")
    finally:
        if sim.proc.poll() is None:
            sim.power_off()


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""k47-sim takes its firmware process with it however it ends: after `kill -9` of the
launcher the firmware process is gone too (the next run's, loaded ahead and parked, as
well), within a bounded wait, not left as an orphan. A reset runs the firmware program as it
is then: one replaced meanwhile (a rebuild) is started, not the process parked before. A
second k47-sim on a state folder in use is refused, and the running one keeps its control
socket."""
import os
import shutil
import subprocess
import signal
import sys
import tempfile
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


HALT_CODE = 93


def replaced_program_runs_at_reset(binary):
    """k47-sim and k47-firmware copied to a folder of their own; once the device runs, the
    firmware is replaced (a new file renamed over it, as a build does) by a stand-in that says
    so and halts; the reset button then runs the stand-in."""
    place = tempfile.mkdtemp(prefix="k47-lifetime-")
    try:
        here = os.path.dirname(os.path.abspath(binary))
        for name in ("k47-sim", "k47-firmware"):
            shutil.copy2(os.path.join(here, name), os.path.join(place, name))
        sim = Sim(os.path.join(place, "k47-sim"), args=("--net", "host"))
        try:
            sim.expect("Startup complete")
            stand_in = os.path.join(place, "k47-firmware.new")
            with open(stand_in, "w") as f:
                # Parked as the firmware is: it starts only once the launcher hands it its run.
                f.write("#!/bin/sh\n"
                        "[ \"$(eval \"cat <&$K47_GATE_FD\" | wc -c)\" -gt 0 ] || exit 0\n"
                        "echo 'stand-in firmware started'\nexit %d\n" % HALT_CODE)
            os.chmod(stand_in, 0o755)
            os.rename(stand_in, os.path.join(place, "k47-firmware"))
            sim.press_reset()
            sim.expect("stand-in firmware started", forbid=("Startup complete",))
            sim.expect("k47-sim: halted")
            assert sim.proc.wait(timeout=DEFAULT_TIMEOUT) == HALT_CODE
            print("a reset runs the firmware program as it is then")
        finally:
            if sim.proc.poll() is None:
                sim.power_off()
            sim.close()
    finally:
        shutil.rmtree(place, ignore_errors=True)


def main(binary):
    replaced_program_runs_at_reset(binary)
    sim = Sim(binary)
    try:
        sim.expect("Startup complete")
        second = subprocess.run([binary, "--state", sim.state], capture_output=True, text=True,
                                timeout=DEFAULT_TIMEOUT)
        assert second.returncode == 2 and "is in use by another k47-sim" in second.stderr, second
        assert "clock" in sim.control("help"), "the running device lost its control socket"
        print("a second k47-sim on the same state folder is refused")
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

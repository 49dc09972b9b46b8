#!/usr/bin/env python3
"""Boots k47-sim and works the radio co-processor's emulator from outside:
the link synchronises at boot, key, switch and encoder packets injected on
the control socket (from Python and with `k47-sim --send`) leave on channel 0
and are taken whole by the firmware's receiver, a co-processor reset brings
the link back, bad commands are refused, and the status lights follow the
custom-status application on the switch's Status position. Then the link's
faults as a hostile co-processor would send them: a corrupt frame and a reset,
junk that throws the stream out of step and a sync, a stall; after each the
switch still reaches the desktop and the lights still follow it, while the
supervisor's link warning stays up."""
import subprocess
import sys
import time

from k47control import ControlError
from k47sim import Sim

CRASH = "[CRASH]"


def status(sim):
    out = {}
    channels = {}
    for line in sim.control("coprocessor").splitlines():
        words = line.split()
        if words[0] == "channel":
            channels[int(words[1])] = (int(words[3]), int(words[5]))
        else:
            out[words[0]] = words[1]
    out["channels"] = channels
    return out


def wait_for(what, check, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def channel0_out(sim):
    return status(sim)["channels"].get(0, (0, 0))[1]


def lights(sim):
    return sim.control("lights").strip()


def lights_count(sim):
    text = sim.control("lights all").strip()
    return 0 if text == "none" else len(text.splitlines())


def switch_reaches_the_lights(sim, position, application):
    """The switch moves (a key packet on channel 0), the desktop starts `application`,
    which sets the lights (a command on channel 3)."""
    before = lights_count(sim)
    sim.control("switch " + position)
    sim.expect("Starting " + application, forbid=[CRASH])
    wait_for("a lights command after " + position, lambda: lights_count(sim) > before)
    assert lights(sim) == "0 0 0 0", lights(sim)


def link_faults(sim):
    """A hostile co-processor: each fault is reported (the supervisor's warning stays), and
    the link comes back by itself or at the next successful handshake."""
    # A corrupt frame (on the channel nobody listens to), then a co-processor reset.
    sim.control("coprocessor fault bad-crc")
    sim.control("coprocessor send 15 00")
    sim.expect("Corrupted frame received", forbid=[CRASH])
    sim.expect("Intercom error received: Corrupted frame received", forbid=[CRASH])
    syncs = int(status(sim)["syncs"])
    sim.control("coprocessor reset")
    wait_for("the sync after the reset", lambda: int(status(sim)["syncs"]) == syncs + 1)
    switch_reaches_the_lights(sim, "status", "Custom")

    # Junk ahead of a frame: the stream is out of step, the switch is lost, until a sync.
    sim.control("coprocessor fault junk-next 100")
    sim.control("coprocessor send 15 00")
    sim.control("switch apps")
    wait_for("an empty queue", lambda: status(sim)["pending_out"] == "0")
    syncs = int(status(sim)["syncs"])
    sim.control("coprocessor sync")
    wait_for("the sync", lambda: int(status(sim)["syncs"]) == syncs + 1)
    sim.expect("corrupted frames dropped since the last sync", forbid=[CRASH])
    switch_reaches_the_lights(sim, "apps", "AppsMenu")

    # A stall: the lights command waits in flight, is reported after a second and goes
    # once the co-processor lets go.
    before = lights_count(sim)
    sim.control("coprocessor fault stall on")
    sim.control("switch status")
    sim.expect("Starting Custom", forbid=[CRASH])
    sim.expect("Other side has died", forbid=[CRASH])
    assert lights_count(sim) == before
    sim.control("coprocessor fault stall off")
    wait_for("the lights after the stall", lambda: lights_count(sim) > before)
    switch_reaches_the_lights(sim, "apps", "AppsMenu")
    wait_synced(sim)


def wait_synced(sim):
    """Until the link is synced with the firmware's RTS raised. RTS is low for the moment the
    firmware's receive FIFO is full (bytes arrive a tick's worth at a time on the paced wire):
    raised again, the link is well."""
    def synced():
        s = status(sim)
        return s["state"] == "synced" and s["firmware_rts"] == "1"
    wait_for("the link synced with RTS raised", synced)


def ok_then_lights(sim):
    sim.control("key ok click")
    return lights(sim)


def main():
    binary = sys.argv[1]
    sim = Sim(binary)
    try:
        sim.expect("Startup complete", timeout=60)
        wait_for("the link", lambda: status(sim)["state"] == "synced", timeout=60)
        # At boot: the switch position and "absolute state sent".
        wait_for("the boot state", lambda: channel0_out(sim) >= 2)
        s = status(sim)
        assert s["state"] == "synced", s
        assert s["bad_frames_in"] == "0", s

        before = channel0_out(sim)
        sim.control("key ok click")         # press and release
        sim.control("key back press")
        sim.control("key back release")
        sim.control("switch apps")
        sim.control("encoder -3")            # three packets
        wait_for("the injected packets", lambda: channel0_out(sim) == before + 8)
        assert sim.control("switch").strip() == "apps"
        # Every frame sent went whole into the firmware's receiver.
        wait_for("an empty queue", lambda: status(sim)["pending_out"] == "0")

        # The command-line client of k47-sim itself.
        r = subprocess.run([binary, "--state", sim.state, "--send", "key start click"], capture_output=True,
                           text=True, timeout=30)
        assert r.returncode == 0, r
        wait_for("the start key", lambda: channel0_out(sim) == before + 10)
        r = subprocess.run([binary, "--state", sim.state, "--send", "key nosuch click"], capture_output=True,
                           text=True, timeout=30)
        assert r.returncode == 1 and "unknown key nosuch" in r.stderr, r

        for bad in ["key ok", "switch 7", "encoder 0", "encoder x", "coprocessor fault nosuch"]:
            try:
                sim.control(bad)
            except ControlError:
                continue
            raise AssertionError("accepted: " + bad)
        assert "key ok|back|start" in sim.control("help")

        # A co-processor reset while synchronised: it asks for a sync and sends its state again.
        syncs = int(status(sim)["syncs"])
        sim.control("coprocessor reset")
        wait_for("the second sync", lambda: int(status(sim)["syncs"]) == syncs + 1)
        assert status(sim)["bad_frames_in"] == "0"
        # No application has lit them: nothing sent, or only Off (an application's start).
        assert lights(sim) in ("none", "0 0 0 0"), lights(sim)
        with open(sim.path("coprocessor.log")) as f:
            log = f.read()
        assert log.count("link synchronised") == 2 and "asked the firmware to synchronise" in log, log

        # The switch's Status position starts the custom-status application (lights off);
        # START on its menu turns them red, leaving the position turns them off again.
        sim.control("switch status")
        sim.expect("Starting Custom", forbid=[CRASH])
        wait_for("the lights off", lambda: lights(sim) == "0 0 0 0")
        # Ok before the menu is up reaches nothing, so it is pressed until the status shows.
        wait_for("the red status", lambda: ok_then_lights(sim) == "1 0 0 150")
        sim.control("switch apps")
        sim.expect("Starting AppsMenu", forbid=[CRASH])
        wait_for("the lights off again", lambda: lights(sim) == "0 0 0 0")

        link_faults(sim)
        print("ok")
    finally:
        sim.close()


if __name__ == "__main__":
    main()

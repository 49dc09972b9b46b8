#!/usr/bin/env python3
"""The settings application on one booted k47-sim: the switch's Settings position starts it;
the volume is changed with the encoder (the change's sound reaches the speaker) and the
brightness of both displays with the keys (the back panel's contrast follows); the back panel's
start, main, sound and brightness screens are compared with frozen pictures."""
import json
import os
import re
import sys
import time
import urllib.request

import k47panels
from k47sim import Sim


def wait_until(probe, test, what, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if test(value):
            return value
        assert time.monotonic() < deadline, "%s: still %r" % (what, value)
        time.sleep(0.2)


def step(sim, command):
    """Sends a key and waits until the back panel shows its effect, so the next key meets the
    screen it is meant for."""
    before = k47panels.read_png(k47panels.back_panel(sim))
    sim.control(command)
    wait_until(lambda: k47panels.read_png(k47panels.back_panel(sim)),
               lambda p: k47panels.differing_pixels(before, p) > 0, "no change after " + command)


def front_panel(sim):
    """Path of a fresh snapshot of the front panel (the LED matrix as it shows)."""
    return sim.control("snapshot").split()[0]


def screen(sim, name, snap=k47panels.back_panel):
    """Waits until the panel that `snap` takes (the back one unless told) shows the frozen picture
    `name` (with K47_FREEZE_GOLDEN=1: until it holds still, then freezes it). The front matrix's
    brightness follows the light sensor's mean, so it too is compared once it has settled."""
    path = snap(sim)
    if os.environ.get("K47_FREEZE_GOLDEN") == "1":
        last = k47panels.read_png(path)
        while True:
            time.sleep(0.5)
            path = snap(sim)
            now = k47panels.read_png(path)
            if k47panels.differing_pixels(last, now) == 0:
                break
            last = now
    else:
        golden = k47panels.read_png(os.path.join(k47panels.GOLDEN_DIR, name + ".png"))
        deadline = time.monotonic() + 30
        while k47panels.differing_pixels(golden, k47panels.read_png(path)) != 0 and time.monotonic() < deadline:
            time.sleep(0.2)
            path = snap(sim)
    k47panels.assert_golden(path, name, sim.state + "-kept")


def samples(sim):
    return int(re.search(r"(\d+) samples played", sim.control("audio")).group(1))


def contrast(sim):
    return int(re.search(r"contrast (\d+)", sim.control("back_panel")).group(1))


def api_volume(port):
    """The audio service's volume in percent, as the HTTP API reads it."""
    with urllib.request.urlopen("http://127.0.0.1:%d/api/audio/volume" % port, timeout=10) as r:
        return json.load(r)["volume"]


def main(binary):
    sim = Sim(binary, args=["--net", "host"])
    try:
        web_line = "TCP port 80 of the device is 127.0.0.1:"
        sim.expect_all(["Startup complete", "Starting Zolt", web_line])
        web = int(re.search(r"127\.0\.0\.1:(\d+)", [l for l in sim.seen if web_line in l][0]).group(1))
        sim.control("switch settings")
        screen(sim, "settings_start_back")
        screen(sim, "settings_start_front", front_panel)
        sim.control("key ok click")   # the title card -> the menu
        screen(sim, "settings_main_back")
        screen(sim, "settings_main_front", front_panel)
        sim.control("key ok click")   # Sound
        screen(sim, "settings_sound_back")
        screen(sim, "settings_sound_front", front_panel)
        before = samples(sim)
        step(sim, "encoder -1")       # 100 % -> 95 %, and the change's sound
        wait_until(lambda: samples(sim), lambda n: n > before, "no sound played")
        # A burst of steps: the device ends on the value the slider shows. One step more then
        # sets the slider's value plus 5 (read back cut to whole percent): a device left behind
        # the slider would jump instead.
        for burst in ("encoder -19", "encoder 12"):
            sim.control(burst)
            time.sleep(2)  # the burst taken whole
            held = api_volume(web)
            step(sim, "encoder -1" if burst == "encoder 12" else "encoder 1")
            want = held - 5 if burst == "encoder 12" else held + 5
            got = wait_until(lambda: api_volume(web), lambda v: v != held, "the device's volume after one step")
            assert abs(got - want) <= 1, "after %s the device read %d, one step from it %d" % (burst, held, got)
            print("%s: the device at %d %%, one step %d %%" % (burst, held, got))
        step(sim, "key back click")
        step(sim, "encoder 1")        # to Brightness
        sim.control("key ok click")
        screen(sim, "settings_brightness_back")
        screen(sim, "settings_brightness_front", front_panel)
        step(sim, "key ok click")     # edit the mode
        auto = contrast(sim)
        step(sim, "encoder -1")       # Manual: 50 % on both displays
        manual = wait_until(lambda: contrast(sim), lambda c: c != auto, "the contrast stayed")
        step(sim, "key ok click")
        step(sim, "encoder 1")        # to the level
        step(sim, "key ok click")
        step(sim, "encoder 1")        # 55 %
        wait_until(lambda: contrast(sim), lambda c: c > manual, "the contrast did not rise")
        print("settings road checked: contrast %d (auto), %d (50 %%), then higher" % (auto, manual))
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

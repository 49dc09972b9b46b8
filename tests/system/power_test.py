#!/usr/bin/env python3
"""The power service of k47-sim: it finds the charger and the battery at boot,
hears the battery taken out and put back on the control socket's power
scenario (a boot without it leaves the front matrix dark until it comes), negotiates with the
PD source the control socket attaches, and the
device powers off as the launcher asks."""
import json
import re
import subprocess
import sys
import time

from k47panels import read_png
from k47sim import Sim

EXIT_POWER_OFF = 92
POWER_BOOT = ["[Power] \x1b[0mCharger is ready", "[Power] \x1b[0mBattery is present",
              "[Power] \x1b[0mRunning event loop", "[Power] \x1b[0mInitializing USB PD"]


WAIT_S = 60.0


def api_power(netns):
    """The API's power section, asked from the device's own loopback (always let in)."""
    out = subprocess.run(["ip", "netns", "exec", netns, "curl", "-s", "-m", "10",
                          "http://127.0.0.1/api/status/power"], capture_output=True, text=True, timeout=30).stdout
    return json.loads(out) if out.startswith("{") else None


def until(what, probe):
    deadline = time.monotonic() + WAIT_S
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("%s did not come within %.0f s" % (what, WAIT_S))
        time.sleep(0.2)


DARK_LEVEL = 18  # a dark LED is drawn as a faint disc of this level


def front_lit(sim):
    """LEDs lit in a fresh snapshot of the front matrix (72 x 16 discs of 10 x 10 pixels)."""
    front = sim.control("snapshot").split()[0]
    _, _, channels, rows = read_png(front)
    lit = 0
    for y in range(16):
        row = rows[10 * y + 5]
        for x in range(72):
            centre = row[(10 * x + 5) * channels:(10 * x + 6) * channels]
            lit += max(centre) > 2 * DARK_LEVEL
    return lit


def front_top_level(sim):
    """The brightest LED centre in a fresh snapshot of the front matrix (as drawn in the PNG)."""
    front = sim.control("snapshot").split()[0]
    _, _, channels, rows = read_png(front)
    return max(max(rows[10 * y + 5][(10 * x + 5) * channels:(10 * x + 6) * channels])
               for y in range(16) for x in range(72))


def main():
    sim = Sim(sys.argv[1])
    try:
        net = sim.expect("k47-sim: network:")
        m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", net)
        netns = "k47s%s-dev" % m.group(1) if m else None
        sim.expect_all(POWER_BOOT + ["Startup complete"], forbid=["Charger is absent", "Charger lost"])
        assert "battery present" in sim.control("power")
        assert "battery absent" in sim.control("power battery absent")
        sim.expect("Battery is not present", forbid=["Charger lost"])
        if netns:
            # From USB without a battery: no battery figures, nothing to warn about.
            p = until("the API without a battery", lambda: (lambda p: p if p and p["state"] == "no battery" else None)(
                api_power(netns)))
            assert p["battery_voltage"] == 0 and p["battery_charge"] == 0, p
            time.sleep(3)
            assert not any("Battery low" in l or "Battery critical" in l for l in sim.seen), sim.tail()
        sim.control("power battery present")
        sim.expect("Battery is ready", forbid=["Charger lost"])

        # A boot without the battery leaves the front matrix dark; the battery put in later
        # lights it (the power service's battery-present event, the power line gives no edge).
        sim.control("power battery absent")
        sim.expect("Battery is not present", forbid=["Charger lost"])
        sim.press_reset()
        sim.expect_all(["Battery is not present", "Startup complete"], forbid=["Charger lost"])
        time.sleep(1)  # the timer's start screen has been drawn; the matrix stays dark
        assert front_lit(sim) == 0
        sim.control("power battery present")
        sim.expect("Battery is ready", forbid=["Charger lost"])
        deadline = time.monotonic() + 20
        while front_lit(sim) == 0:
            assert time.monotonic() < deadline, "the front matrix stayed dark"
            time.sleep(0.2)

        # The supervisor's warning on the front is as bright as the labels under it.
        time.sleep(1)  # the start screen is drawn whole
        labels = front_top_level(sim)
        sim.control("power usb off")
        sim.control("power battery 3200 -300")
        sim.expect("Battery low warning received")
        until("the warning as bright as the labels (%d)" % labels, lambda: front_top_level(sim) >= labels)
        print("front: the labels at %d, the warning at %d" % (labels, front_top_level(sim)))
        sim.control("power usb 5000")
        sim.control("power battery 3900 500")
        sim.expect("Clearing battery low warning")

        sim.control("pd supplies fixed:5000:3000 fixed:9000:2000 pps:3300-11000:3000")
        sim.control("pd attach cc2 3.0")
        sim.expect_in_order(["USB PD Mode: 5.000V 3.000A", "[3] PPS 3.300-11.000V 3.000A",
                             "USB PD Mode: 9.000V 2.000A"])
        log = sim.control("pd log")
        assert "snk Request id 1 pos 2 fixed 2000 mA (max 2000 mA)" in log, log
        assert "contract: object 2 9000 mV 2000 mA" in sim.control("pd")
        # The contract's voltage is what the charger reads on VBUS, and what the API says.
        assert sim.control("power").startswith("usb 9000 mV"), sim.control("power")
        if netns:
            until("usb_voltage 9000 in the API", lambda: (api_power(netns) or {}).get("usb_voltage") == 9000)
        sim.control("pd hard_reset")
        sim.expect_in_order(["HRST", "USB PD Mode: 9.000V 2.000A"])
        sim.control("pd detach")
        sim.expect("USB PD Mode: 5.000V 0.500A")
        assert sim.control("power").startswith("usb 5000 mV"), sim.control("power")
        if netns:
            until("usb_voltage 5000 in the API", lambda: (api_power(netns) or {}).get("usb_voltage") == 5000)
        sim.control("pd protocol off")
        sim.control("pd attach cc1 1.5")
        sim.expect("USB PD Mode: 5.000V 1.500A")
        code = sim.power_off()
        assert code == EXIT_POWER_OFF, "k47-sim ended with %s" % code
    except Exception:
        print(sim.tail(), file=sys.stderr)
        raise
    finally:
        sim.close()
    print("power: ok")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The power service of k47-sim: it finds the charger and the battery at boot,
hears the battery taken out and put back on the control socket's power
scenario, and the device powers off as the launcher asks."""
import sys

from k47sim import Sim

EXIT_POWER_OFF = 92
POWER_BOOT = ["[Power] \x1b[0mCharger is ready", "[Power] \x1b[0mBattery is present",
              "[Power] \x1b[0mRunning event loop"]


def main():
    sim = Sim(sys.argv[1])
    try:
        sim.expect_all(POWER_BOOT + ["Startup complete"], forbid=["Charger is absent", "Charger lost"])
        assert "battery present" in sim.control("power")
        assert "battery absent" in sim.control("power battery absent")
        sim.expect("Battery is not present", forbid=["Charger lost"])
        sim.control("power battery present")
        sim.expect("Battery is ready", forbid=["Charger lost"])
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

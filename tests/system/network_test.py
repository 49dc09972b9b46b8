#!/usr/bin/env python3
"""Boots k47-sim once and reaches the device from this host with real
clients: ping over the launcher's link into the device's namespace, across
a reset, and the namespaces gone after power-off."""
import re
import subprocess
import sys

from k47sim import Sim

EXIT_POWER_OFF = 92
NET_LINE = "k47-sim: network:"


def ping(addr):
    r = subprocess.run(["ping", "-c", "2", "-W", "10", addr], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, "ping %s failed:\n%s" % (addr, r.stdout + r.stderr)


def namespaces():
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout


def main(binary):
    sim = Sim(binary)
    try:
        line = sim.expect(NET_LINE)
        if "host mode" in line:
            # Without the rights for namespaces the device's ports are on 127.0.0.1.
            sim.expect("network: host mode")
            print("no rights for network namespaces: host mode checked only")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        assert m, line
        addr, prefix = m.group(1), "k47s" + m.group(2)
        sim.expect("network: namespace %s-dev" % prefix)
        sim.expect("All start hooks returned")
        ping(addr)
        # A reset starts a new firmware process in the same namespace.
        sim.press_reset()
        sim.expect("k47-sim: reset button pressed")
        sim.expect("network: namespace %s-dev" % prefix)
        sim.expect("All start hooks returned")
        ping(addr)
        assert sim.power_off() == EXIT_POWER_OFF
        assert prefix + "-dev" not in namespaces(), namespaces()
    finally:
        if sim.proc.poll() is None:
            sim.power_off()


if __name__ == "__main__":
    main(sys.argv[1])

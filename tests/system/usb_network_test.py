#!/usr/bin/env python3
"""Plugs the booted device into the USB host model ("usb plug") and reaches it
from the USB host's namespace with real clients: busybox udhcpc gets the
link's first address, ping (the largest unfragmented frame passes, one byte
more is refused by the MTU), the host name over multicast DNS, iperf, and curl gets
the web server's API without any access mode set, while the same request over
the launcher's link is refused. Suspend and resume; unplug (the link is gone)
and plug again at full speed: the host gets its address back. The cable
carries VBUS: a plug into a supply that is off gives the port's 5 V, the
unplug takes them away."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from k47sim import Sim

NET_LINE = "k47-sim: network:"
DEVICE = "10.0.4.20"
LEASE = "ip=10.0.4.21 subnet=255.255.255.0 domain=usb lease=86400"


def run(args, timeout=120, check=True):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check:
        assert r.returncode == 0, "%s failed:\n%s" % (" ".join(args), r.stdout + r.stderr)
    return r


def in_usb(ns, args, **kw):
    return run(["ip", "netns", "exec", ns] + args, **kw)


def udhcpc(ns, script):
    # Retries bounded by udhcpc's own count; the script prints what was bound and sets it.
    out = in_usb(ns, ["udhcpc", "-i", "usb0", "-n", "-q", "-f", "-t", "10", "-T", "2", "-s", script]).stdout
    assert LEASE in out, out


def api_version(ns, host):
    args = ["curl", "-s", "-m", "20", "-w", " %{http_code}", "http://%s/api/version" % host]
    return (in_usb(ns, args) if ns else run(args)).stdout


def ping(ns, size=56, check=True):
    return in_usb(ns, ["ping", "-c", "2", "-W", "10", "-M", "do", "-s", str(size), DEVICE], check=check)


def main(binary):
    sim = Sim(binary)
    script_dir = tempfile.mkdtemp(prefix="k47-udhcpc-")
    try:
        line = sim.expect(NET_LINE)
        if "host mode" in line:
            print("no rights for network namespaces: no USB host's namespace")
            return
        m = re.search(r"the device is (10\.47\.\d+\.2) from this host.*namespaces (k47s\d+)-dev", line)
        assert m, line
        direct, usb = m.group(1), m.group(2) + "-usb"
        sim.expect("All start hooks returned")
        script = os.path.join(script_dir, "bound.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\ncase "$1" in bound|renew)\n  ip addr flush dev "$interface"\n'
                    '  ip addr add "$ip/$mask" dev "$interface"\n'
                    '  echo "ip=$ip subnet=$subnet domain=$domain lease=$lease";;\nesac\nexit 0\n')
        os.chmod(script, 0o755)

        assert sim.control("usb").strip() == "unplugged"
        # A cable into a device whose supply is off brings the port's 5 V.
        assert "usb 0 mV" in sim.control("power usb off")
        reply = sim.control("usb plug", timeout=60)
        assert reply.startswith("plugged, high speed, configured, TAP %s/usb0" % usb), reply
        assert "problem" not in reply, reply
        assert "usb 5000 mV" in sim.control("power")

        udhcpc(usb, script)
        ping(usb)
        ping(usb, 1472)
        too_big = ping(usb, 1473, check=False)
        assert too_big.returncode != 0, too_big.stdout
        name = in_usb(usb, ["dig", "+short", "+time=5", "+tries=3", "-p", "5353", "@" + DEVICE, "zoltbar.local"])
        assert name.stdout.strip() == DEVICE, name.stdout
        # The device's iperf server on its USB address takes all an iperf 2 client sends.
        out = in_usb(usb, ["iperf", "-c", DEVICE, "-n", str(1 << 20)]).stdout
        assert "1.00 MBytes" in out, out
        # The USB host is let in without an access mode; the launcher's link is not.
        assert api_version(usb, DEVICE).endswith(" 200")
        refused = api_version(None, direct)
        assert "Forbidden" in refused and refused.endswith(" 403"), refused

        assert "suspended" in sim.control("usb suspend")
        assert "configured" in sim.control("usb resume")
        ping(usb)

        # The cable away: no link, and the port's 5 V gone with it.
        assert sim.control("usb unplug").strip() == "unplugged"
        assert ping(usb, check=False).returncode != 0
        assert "usb 0 mV" in sim.control("power")

        reply = sim.control("usb plug full", timeout=60)
        assert reply.startswith("plugged, full speed, configured"), reply
        udhcpc(usb, script)
        ping(usb)
        assert api_version(usb, DEVICE).endswith(" 200")
        assert sim.control("usb unplug").strip() == "unplugged"
    finally:
        if sim.proc.poll() is None:
            sim.power_off()
        shutil.rmtree(sim.state, ignore_errors=True)
        shutil.rmtree(script_dir, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])

"""What both USB benchmarks do first: a booted simulated device plugged into the USB host
model, with an address from the device's DHCP server on the host's "usb0"."""
import os
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
from k47web import device_network  # noqa: E402


def plug_and_lease(sim, script_dir):
    """(address of the direct link, the device's namespace, the USB host's namespace)."""
    network = device_network(sim)
    if network is None:
        raise SystemExit("needs the network namespaces (root)")
    direct, dev = network
    usb = dev[:-len("-dev")] + "-usb"
    sim.expect("All start hooks returned")
    reply = sim.control("usb plug", timeout=60)
    if ", configured," not in reply:
        raise SystemExit(reply)
    # udhcpc's own script would rewrite resolv.conf; this one only sets the address.
    script = os.path.join(script_dir, "bound.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\ncase "$1" in bound|renew) ip addr flush dev "$interface"; '
                'ip addr add "$ip/$mask" dev "$interface";; esac\nexit 0\n')
    os.chmod(script, 0o755)
    got = subprocess.run(["ip", "netns", "exec", usb, "udhcpc", "-i", "usb0", "-n", "-q", "-f", "-t", "10", "-T", "2",
                          "-s", script], capture_output=True, text=True, timeout=120)
    if "obtained" not in got.stdout + got.stderr:
        raise SystemExit("udhcpc: " + got.stdout + got.stderr)
    return direct, dev, usb

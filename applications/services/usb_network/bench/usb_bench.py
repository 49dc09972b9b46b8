#!/usr/bin/env python3
"""The USB link against the direct link, on one booted simulated device plugged into the
USB host model: ping round trips (min, median and average of 50) from the USB host's namespace to
the device's USB address and from this host to its direct address; the same 3 MB file read
with GET /api/storage/read over either link (best of three); and iperf 2 from the USB host
to the device's iperf server (which listens on the USB address only, so it has no direct
counterpart). Ratios are USB over direct. Usage: usb_bench.py K47_SIM [IPERF_SECONDS]
(root, for the namespaces)."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
from k47sim import Sim  # noqa: E402
from k47web import device_network, wait_for  # noqa: E402

DEVICE = "10.0.4.20"
BIG = 3 * 1024 * 1024


def run(args, netns=None, timeout=300):
    if netns:
        args = ["ip", "netns", "exec", netns, *args]
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    return r.stdout + r.stderr


def curl(args, netns=None):
    return run(["curl", "-s", "-m", "120", "-w", " %{http_code} %{time_total}", *args], netns)


def rtt(addr, netns=None):
    """(min, median, average) of 50 round trips in ms."""
    out = run(["ping", "-c", "50", "-i", "0.05", "-W", "5", addr], netns)
    times = sorted(float(t) for t in re.findall(r"time=([\d.]+) ms", out))
    if len(times) < 40:
        raise SystemExit("ping %s: %s" % (addr, out))
    return times[0], times[len(times) // 2], sum(times) / len(times)


def read_time(addr, netns=None):
    best = None
    for _ in range(3):
        got = curl(["-o", "/dev/null", "http://%s/api/storage/read?path=/ext/usb_bench.bin" % addr], netns).split()
        if got[0] != "200":
            raise SystemExit("storage/read over %s: %s" % (addr, got))
        best = float(got[1]) if best is None else min(best, float(got[1]))
    return best


def main(binary, seconds):
    sim = Sim(binary)
    script_dir = tempfile.mkdtemp(prefix="k47-usb-bench-")
    try:
        network = device_network(sim)
        if network is None:
            raise SystemExit("needs the network namespaces (root)")
        direct, dev = network
        usb = dev[:-len("-dev")] + "-usb"
        sim.expect("All start hooks returned")
        reply = sim.control("usb plug", timeout=60)
        if ", configured," not in reply:
            raise SystemExit(reply)
        script = os.path.join(script_dir, "bound.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\ncase "$1" in bound|renew) ip addr flush dev "$interface"; '
                    'ip addr add "$ip/$mask" dev "$interface";; esac\nexit 0\n')
        os.chmod(script, 0o755)
        out = run(["udhcpc", "-i", "usb0", "-n", "-q", "-f", "-t", "10", "-T", "2", "-s", script], usb)
        if "obtained" not in out:
            raise SystemExit(out)
        # The direct link is let in once the device's loopback enables remote access.
        wait_for(lambda: curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev).startswith('{"result"'),
                 "web server")
        path = os.path.join(script_dir, "big.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(BIG))
        got = curl(["-o", "/dev/null", "-X", "POST", "--data-binary", "@" + path,
                    "http://%s/api/storage/write?path=/ext/usb_bench.bin" % DEVICE], usb).split()
        if got[0] != "200":
            raise SystemExit("storage/write: %s" % got)

        u, d = rtt(DEVICE, usb), rtt(direct)
        print("ping round trip: USB min %.3f median %.3f avg %.3f ms; direct min %.3f median %.3f avg %.3f ms; "
              "ratio (median) %.1f" % (*u, *d, u[1] / d[1]))
        u, d = read_time(DEVICE, usb), read_time(direct)
        print("storage/read of 3 MB: USB %.3f s (%.1f MB/s); direct %.3f s (%.1f MB/s); ratio (time) %.2f"
              % (u, BIG / u / 1e6, d, BIG / d / 1e6, u / d))
        out = run(["iperf", "-c", DEVICE, "-t", str(seconds), "-f", "m"], usb)
        m = re.search(r"([\d.]+) Mbits/sec", out)
        if not m:
            raise SystemExit("iperf: %s" % out)
        print("iperf over USB, %d s: %s Mbit/s (%.1f MB/s)" % (seconds, m.group(1), float(m.group(1)) / 8))
        print(sim.control("usb"))
        curl(["-X", "DELETE", "http://%s/api/storage/remove?path=/ext/usb_bench.bin" % DEVICE], usb)
        sim.control("usb unplug")
    finally:
        sim.close()
        subprocess.run(["rm", "-rf", script_dir])


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)

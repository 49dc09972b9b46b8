#!/usr/bin/env python3
"""The USB link against the direct link, on one booted simulated device plugged into the
USB host model: ping round trips (the median of 50) from the USB host's namespace to the
device's USB address and from this host to its direct address; the same 3 MB file read with
GET /api/storage/read over either link (best of three); and iperf 2 to the device's iperf
servers (the USB network's on its link's address, the control socket's "network iperf" on the
direct one). The links take turns within each round, so a host shared with other work loads
both alike; the ratios (USB over direct) are each round's, and their median is reported.
Usage: usb_bench.py K47_SIM [IPERF_SECONDS] [ROUNDS] (root, for the namespaces)."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
from k47sim import Sim  # noqa: E402
from k47web import wait_for  # noqa: E402
from usb_link import plug_and_lease  # noqa: E402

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


def iperf(addr, netns, seconds):
    """iperf 2 to the device's server: Mbit/s."""
    out = run(["iperf", "-c", addr, "-t", str(seconds), "-f", "m"], netns)
    m = re.search(r"([\d.]+) Mbits/sec", out)
    if not m:
        raise SystemExit("iperf to %s: %s" % (addr, out))
    return float(m.group(1))


def main(binary, seconds, rounds):
    sim = Sim(binary)
    script_dir = tempfile.mkdtemp(prefix="k47-usb-bench-")
    try:
        direct, dev, usb = plug_and_lease(sim, script_dir)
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

        if "iperf server" not in sim.control("network iperf"):
            raise SystemExit("no iperf server on the direct link")
        # The host is shared: each round measures both links one right after the other (which
        # first alternates), and the ratios are each round's, their median reported.
        names = ("ping", "read", "iperf")
        got = {n: [] for n in names}
        for r in range(rounds):
            links = [("usb", DEVICE, usb), ("direct", direct, None)]
            if r % 2:
                links.reverse()
            one = {}
            for name, addr, netns in links:
                one[name] = (rtt(addr, netns), read_time(addr, netns), iperf(addr, netns, seconds))
            for i, n in enumerate(names):
                got[n].append((one["usb"][i], one["direct"][i]))
            print("round %d: ping median USB %.3f ms, direct %.3f ms; read USB %.3f s, direct %.3f s; "
                  "iperf USB %.0f Mbit/s, direct %.0f Mbit/s" % (r + 1, one["usb"][0][1], one["direct"][0][1],
                                                                 one["usb"][1], one["direct"][1], one["usb"][2],
                                                                 one["direct"][2]))

        def median(values):
            values = sorted(values)
            return values[len(values) // 2]

        ping = median(u[1] / d[1] for u, d in got["ping"])
        read = median(u / d for u, d in got["read"])
        rate = median(u / d for u, d in got["iperf"])
        u = median(u[1] for u, _ in got["ping"])
        d = median(d[1] for _, d in got["ping"])
        print("ping round trip (median of %d rounds' medians): USB %.3f ms, direct %.3f ms; ratio %.2f (goal: at "
              "most 3)" % (rounds, u, d, ping))
        u = median(u for u, _ in got["read"])
        d = median(d for _, d in got["read"])
        print("storage/read of 3 MB: USB %.3f s (%.1f MB/s), direct %.3f s (%.1f MB/s); ratio (time) %.2f, "
              "speed %.2f of the direct link's (goal: at least 0.8)" % (u, BIG / u / 1e6, d, BIG / d / 1e6, read,
                                                                      1 / read))
        u = median(u for u, _ in got["iperf"])
        d = median(d for _, d in got["iperf"])
        print("iperf, %d s: USB %.0f Mbit/s, direct %.0f Mbit/s; ratio %.2f (goal: at least 0.5)" %
              (seconds, u, d, rate))
        print(sim.control("usb"))
        curl(["-X", "DELETE", "http://%s/api/storage/remove?path=/ext/usb_bench.bin" % DEVICE], usb)
        sim.control("usb unplug")
    finally:
        sim.close()
        subprocess.run(["rm", "-rf", script_dir])


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5, int(sys.argv[3]) if len(sys.argv) > 3 else 3)

#!/usr/bin/env python3
"""The Wi-Fi link's figures on one booted k47-sim joined to the LAN: ping round trips from the
LAN namespace (median and 90th percentile of 50, 56 bytes and 1000), and the TCP goodput of a
1 MB file read with GET /api/storage/read over Wi-Fi (best of three), in Mbit/s of payload.
Usage: wifi_bench.py K47_SIM (root, for the namespaces)."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from k47sim import Sim
from wifi_test import curl, wait_for

BIG = 1024 * 1024


def rtt(netns, addr, size):
    out = subprocess.run(["ip", "netns", "exec", netns, "ping", "-c", "50", "-i", "0.05", "-s", str(size), addr],
                         capture_output=True, text=True, timeout=120).stdout
    times = sorted(float(t) for t in re.findall(r"time=([\d.]+) ms", out))
    if len(times) < 40:
        raise SystemExit("ping: " + out)
    return times[len(times) // 2], times[(len(times) * 9) // 10]


def main(binary):
    sim = Sim(binary)
    work = tempfile.mkdtemp(prefix="k47-wifi-bench-")
    try:
        line = sim.expect("k47-sim: network:")
        m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", line)
        if not m:
            raise SystemExit("needs the network namespaces (root)")
        dev, lan = "k47s%s-dev" % m.group(1), "k47s%s-lan" % m.group(1)
        api = "http://127.0.0.1/api/"
        wait_for(lambda: curl([api + "version"], dev).endswith(" 200"), "web server")
        curl(["-X", "POST", api + "wifi/enable"], dev)
        join = {"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                "ip_config": {"ip_method": "dhcp"}}
        curl(["-X", "POST", "--data-binary", json.dumps(join), api + "wifi/connect"], dev, timeout=60)
        addr = None
        deadline = time.monotonic() + 60
        while addr is None:
            status = json.loads(curl([api + "wifi/status"], dev).rpartition(" ")[0] or "{}")
            if status.get("state") == "connected":
                addr = status.get("ip_config", {}).get("address")
            if time.monotonic() > deadline:
                raise SystemExit("no DHCP address: %s" % status)
            time.sleep(0.2)
        curl(["-X", "POST", api + "access?mode=enabled"], dev)
        path = os.path.join(work, "big.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(BIG))
        got = curl(["-o", "/dev/null", "-X", "POST", "--data-binary", "@" + path,
                    api + "storage/write?path=/ext/wifi_bench.bin"], dev, timeout=60)
        if not got.endswith(" 200"):
            raise SystemExit("storage/write: " + got)
        small, large = rtt(lan, addr, 56), rtt(lan, addr, 1000)
        best = None
        for _ in range(3):
            out = subprocess.run(["ip", "netns", "exec", lan, "curl", "-s", "-m", "120", "-o", "/dev/null", "-w",
                                  "%{http_code} %{time_total}",
                                  "http://%s/api/storage/read?path=/ext/wifi_bench.bin" % addr],
                                 capture_output=True, text=True, timeout=180).stdout.split()
            if out[0] != "200":
                raise SystemExit("storage/read over Wi-Fi: %s" % out)
            best = float(out[1]) if best is None else min(best, float(out[1]))
        print("ping over Wi-Fi: 56 bytes median %.2f ms (p90 %.2f), 1000 bytes median %.2f ms (p90 %.2f)"
              % (*small, *large))
        print("TCP goodput over Wi-Fi (1 MB storage/read, best of 3): %.2f s, %.1f Mbit/s" % (best, BIG * 8 / best / 1e6))
    finally:
        sim.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Where a ping's round trip over USB goes: boots the simulated device, plugs it into the USB
host model, takes an address by DHCP and pings the device 100 times from the USB host's
namespace while packet sockets in both namespaces stamp each echo frame in the kernel as it
crosses "usb0" and the device's interface there (the one its USB network interface writes
to). Prints the medians of each leg: the host's TAP to the device's interface (the USB host
model, the device's USB stack and its TCP/IP thread), the answer inside the device's
namespace, and the way back to the host's TAP.
Usage: usb_ping_trace.py K47_SIM (root, for the namespaces)."""
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SO_TIMESTAMPNS = 35
PINGS = 100


def capture(iface, seconds):
    """Prints "type seq stamp_ns" for each ICMP echo frame seen on `iface` (run in its namespace)."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    s.bind((iface, 0))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.settimeout(0.5)
    end = time.time() + seconds
    lines = []
    while time.time() < end:
        try:
            data, anc, _, _ = s.recvmsg(2048, 64)
        except socket.timeout:
            continue
        if len(data) < 42 or data[12:14] != b"\x08\x00" or data[23] != 1:
            continue
        at = 14 + (data[14] & 15) * 4
        stamp = next((struct.unpack("qq", d[:16]) for lvl, typ, d in anc
                      if lvl == socket.SOL_SOCKET and typ == SO_TIMESTAMPNS), None)
        if stamp is not None:
            lines.append("%d %d %d" % (data[at], struct.unpack("!H", data[at + 6:at + 8])[0],
                                       stamp[0] * 10**9 + stamp[1]))
    print("\n".join(lines), flush=True)


def main(binary):
    sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
    from k47sim import Sim
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from usb_link import plug_and_lease
    sim = Sim(binary)
    script_dir = tempfile.mkdtemp(prefix="k47-usb-trace-")
    try:
        _, dev, usb = plug_and_lease(sim, script_dir)
        links = subprocess.run(["ip", "netns", "exec", dev, "ip", "-o", "link"], capture_output=True, text=True).stdout
        ex = [l.split(":")[1].strip().split("@")[0] for l in links.splitlines() if ": EX" in l]
        if not ex:
            raise SystemExit("no EX interface in %s" % dev)
        seconds = str(PINGS * 0.05 + 4)
        caps = {(usb, "usb0"): None, (dev, ex[0]): None}
        for ns, iface in caps:
            caps[(ns, iface)] = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, __file__, "--capture",
                                                  iface, seconds], stdout=subprocess.PIPE, text=True)
        time.sleep(1.5)
        subprocess.run(["ip", "netns", "exec", usb, "ping", "-c", str(PINGS), "-i", "0.05", "10.0.4.20"],
                       capture_output=True)
        seen = {}
        for (_, iface), proc in caps.items():
            for line in proc.communicate()[0].splitlines():
                kind, seq, stamp = (int(x) for x in line.split())
                seen[(iface, kind, seq)] = stamp
        legs = [[], [], [], []]
        for seq in range(65536):
            keys = [("usb0", 8, seq), (ex[0], 8, seq), (ex[0], 0, seq), ("usb0", 0, seq)]
            if all(k in seen for k in keys):
                a, b, c, d = (seen[k] for k in keys)
                for i, v in enumerate((b - a, c - b, d - c, d - a)):
                    legs[i].append(v / 1000)
        if not legs[0]:
            raise SystemExit("no echo seen on both interfaces")
        m = [statistics.median(l) for l in legs]
        print("%d pings (medians): usb0 -> %s %.0f us; the answer in the device's namespace %.0f us; %s -> usb0 "
              "%.0f us; usb0 to usb0 %.0f us" % (len(legs[0]), ex[0], m[0], m[1], ex[0], m[2], m[3]))
        sim.control("usb unplug")
    finally:
        sim.close()
        subprocess.run(["rm", "-rf", script_dir])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--capture":
        capture(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        raise SystemExit(__doc__)

#!/usr/bin/env python3
"""Boots k47-sim and reaches the device from this host with real clients:
ping over the launcher's link into the device's namespace, across a reset,
an iperf 2 client against the device's iperf server, the namespaces gone
after power-off; then host mode, the same client on the mapped port."""
import re
import shutil
import subprocess
import sys

from k47sim import Sim

EXIT_POWER_OFF = 92
NET_LINE = "k47-sim: network:"
SIZE = 10 << 20


def run(args, timeout=120):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, "%s failed:\n%s" % (" ".join(args), r.stdout + r.stderr)
    return r.stdout


def ping(addr):
    run(["ping", "-c", "2", "-W", "10", addr])


def namespaces():
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout


def iperf(sim, host, port, peer):
    """The device's iperf server takes all an iperf 2 client sends and reports it."""
    assert "iperf server on TCP port 5001" in sim.control("network iperf")
    run(["iperf", "-c", host, "-p", str(port), "-n", str(SIZE)])
    line = sim.expect("[Iperf]")
    assert "test done from %s:" % peer in line and "%d bytes" % SIZE in line, line


def namespace_mode(binary, line, sim):
    m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
    assert m, line
    addr, prefix = m.group(1), "k47s" + m.group(2)
    sim.expect("network: namespace %s-dev" % prefix)
    sim.expect("All start hooks returned")
    assert "namespace %s-dev" % prefix in sim.control("network")
    ping(addr)
    iperf(sim, addr, 5001, "10.47.%s.1" % m.group(2))
    # A reset starts a new firmware process in the same namespace.
    sim.press_reset()
    sim.expect("k47-sim: reset button pressed")
    sim.expect("network: namespace %s-dev" % prefix)
    sim.expect("All start hooks returned")
    ping(addr)
    assert sim.power_off() == EXIT_POWER_OFF
    assert prefix + "-dev" not in namespaces(), namespaces()


def host_mode(binary):
    sim = Sim(binary, args=["--net", "host"])
    try:
        sim.expect("k47-sim: network: --net host: host mode")
        # Every port the device listens on is announced: the command line's and the web server's.
        web_line = "TCP port 80 of the device is 127.0.0.1:"
        sim.expect_all(["TCP port 23 of the device is 127.0.0.1:", web_line, "All start hooks returned"])
        web = int(re.search(r"127\.0\.0\.1:(\d+)", [l for l in sim.seen if web_line in l][0]).group(1))
        code = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "10", "-w", "%{http_code}",
                               "http://127.0.0.1:%d/api/version" % web], capture_output=True, text=True,
                              timeout=30).stdout
        assert code in ("200", "403"), code
        sim.control("network iperf")
        mapped = sim.expect("TCP port 5001 of the device is 127.0.0.1:")
        port = int(re.search(r"127\.0\.0\.1:(\d+)", mapped).group(1))
        iperf(sim, "127.0.0.1", port, "127.0.0.1")
        assert sim.power_off() == EXIT_POWER_OFF
    finally:
        if sim.proc.poll() is None:
            sim.power_off()
        shutil.rmtree(sim.state, ignore_errors=True)


def main(binary):
    sim = Sim(binary)
    try:
        line = sim.expect(NET_LINE)
        if "host mode" in line:
            print("no rights for network namespaces: host mode only")
            sim.power_off()
        else:
            namespace_mode(binary, line, sim)
    finally:
        if sim.proc.poll() is None:
            sim.power_off()
        shutil.rmtree(sim.state, ignore_errors=True)
    host_mode(binary)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Boots k47-sim once, joins the LAN's network "k47-lan" with DHCP from dnsmasq, gives the
LAN namespace the address .50 and counts there, on UDP port 5000, what the "WiFi Adaptive
Test" application sends once the command line's loader has started it: every datagram 977
bytes of the pattern byte i = i mod 255, back to back. Short Back ends it: after the worker's
"Worker stopped" and a ping through the same path, nothing more arrives; so does the loader's
stop of a second run. Prints the measured throughput."""
import json
import os
import subprocess
import sys
import tempfile
import time

from k47sim import Sim, cli_peer
from k47web import WAIT, curl, device_network, lan_namespace, wait_for

RECEIVER = r"""
import json, os, socket, sys, time
address, status_path, stop_path = sys.argv[1], sys.argv[2], sys.argv[3]
expected = bytes(i % 255 for i in range(977))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind((address, 5000))
s.settimeout(0.1)
good = bad = 0
first = last = None
samples = []
written = 0.0
def write():
    tmp = status_path + ".new"
    with open(tmp, "w") as f:
        json.dump({"good": good, "bad": bad, "first": first, "last": last, "samples": samples[-400:]}, f)
    os.replace(tmp, status_path)
write()
while not os.path.exists(stop_path):
    try:
        data = s.recv(4096)
    except socket.timeout:
        data = None
    now = time.monotonic()
    if data is not None:
        if data == expected:
            good += 1
        else:
            bad += 1
        first = now if first is None else first
        last = now
        if (good + bad) % 50 == 0:
            samples.append([now, good + bad])
    if now - written > 0.1:
        write()
        written = now
write()
"""


def run(netns, command, timeout=30):
    return subprocess.run(["ip", "netns", "exec", netns, *command], capture_output=True, text=True,
                          timeout=timeout)


def ping_through(netns, address, attempts=12):
    """One echo answered: what the device sent before its reply has arrived (one path, in order).
    A request may be lost on a link still busy with the stream's tail, so ask again."""
    for _ in range(attempts):
        if run(netns, ["ping", "-c", "1", "-W", "5", address], timeout=20).returncode == 0:
            return
    raise AssertionError("no echo from %s in %d attempts" % (address, attempts))


def on_command_line(peer_script, dev, steps):
    """The command line's `steps` (after its first prompt, before its exit) from the device's namespace."""
    out = cli_peer(peer_script, dev, ["expect:\\r\\n>: ", *steps, "send:exit\\r", "closed"])
    assert out == "OK\n", out


def main(binary, peer_script):
    sim = Sim(binary)
    work = tempfile.mkdtemp(prefix="k47-adaptive-")
    status_path, stop_path = os.path.join(work, "status.json"), os.path.join(work, "stop")
    receiver = None
    try:
        network = device_network(sim, "no rights for network namespaces: Wi-Fi has no LAN, nothing to check")
        if network is None:
            return
        dev = network[1]
        lan = lan_namespace(dev)
        api = "http://127.0.0.1/api/wifi/"
        wait_for(lambda: curl([api + "status"], dev).endswith(" 200"), "web server")
        assert curl(["-X", "POST", api + "enable"], dev) == '{"result":"OK"}\n 200'
        join = json.dumps({"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                           "ip_config": {"ip_method": "dhcp"}})
        assert curl(["-X", "POST", "--data-binary", join, api + "connect"], dev, timeout=60) == \
            '{"result":"OK"}\n 200'
        body, _, code = curl([api + "status"], dev).rpartition(" ")
        status = json.loads(body)
        assert code == "200" and status["state"] == "connected", status
        address = status["ip_config"]["address"]
        target = address.rsplit(".", 1)[0] + ".50"

        # The LAN's side: the target address and a receiver on its port 5000.
        r = run(lan, ["ip", "addr", "add", target + "/24", "dev", "lan0"])
        assert r.returncode == 0, r.stderr
        receiver = subprocess.Popen(["ip", "netns", "exec", lan, sys.executable, "-c", RECEIVER, target,
                                     status_path, stop_path])

        def counts():
            try:
                with open(status_path) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None
        wait_for(counts, "receiver")

        on_command_line(peer_script, dev, ['send:loader open "WiFi Adaptive Test"\\r', "expect:\\r\\n>: "])
        sim.expect("Worker started", WAIT)

        # A stream of the right datagrams: measure over a window of at least 2000 of them.
        start = wait_for(lambda: (c := counts()) and c["good"] >= 200 and c, "first datagrams")
        end = wait_for(lambda: (c := counts()) and c["good"] >= start["good"] + 2000 and c, "2000 datagrams",
                       timeout=120)
        assert end["bad"] == 0, end
        samples = [s for s in end["samples"] if s[1] >= start["good"]]
        (t0, n0), (t1, n1) = samples[0], samples[-1]
        rate = (n1 - n0) / (t1 - t0)
        print("throughput: %.0f datagrams/s, %.2f Mbit/s of UDP payload (977 bytes each)" %
              (rate, rate * 977 * 8 / 1e6))

        # Short Back ends it: once the worker has stopped and a ping has come back along the
        # same path, every datagram sent is in; none follows.
        sim.control("key back click")
        sim.expect("Worker stopped", WAIT)
        ping_through(lan, address)
        wait_for(lambda: (c := counts()) and c["last"] is not None and time.monotonic() - c["last"] > 0.5, "quiet")
        settled = counts()
        run(lan, ["ping", "-c", "5", "-i", "0.2", "-W", "5", address], timeout=40)
        after = counts()
        assert after["good"] == settled["good"] and after["bad"] == 0, (settled, after)
        print("stream of %d datagrams, none after Short Back" % after["good"])

        # Started again, the loader's stop ends the stream the same way.
        on_command_line(peer_script, dev, ['send:loader open "WiFi Adaptive Test"\\r', "expect:\\r\\n>: "])
        sim.expect("Worker started", WAIT)
        wait_for(lambda: (c := counts()) and c["good"] >= after["good"] + 500 and c, "a second stream")
        on_command_line(peer_script, dev, ["send:loader kill\\r", "expect:App stopped successfully"])
        sim.expect("Worker stopped", WAIT)
        ping_through(lan, address)
        wait_for(lambda: (c := counts()) and time.monotonic() - c["last"] > 0.5, "quiet")
        settled = counts()
        run(lan, ["ping", "-c", "5", "-i", "0.2", "-W", "5", address], timeout=40)
        final = counts()
        assert final["good"] == settled["good"] and final["bad"] == 0, (settled, final)
        print("second stream ended by the loader's stop")
    finally:
        open(stop_path, "w").close()
        if receiver is not None:
            try:
                receiver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                receiver.kill()
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

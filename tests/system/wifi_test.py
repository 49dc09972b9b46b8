#!/usr/bin/env python3
"""Boots k47-sim once and drives the Wi-Fi routes of the API with curl from the
device's own loopback: the status map before and after enable, the networks in
range (one named "100%s%n", returned unchanged), the connect route's parse errors
(a quote in a value gives valid JSON), refusals by the station, a join of "k47-lan"
with DHCP from the LAN's dnsmasq; then from the LAN namespace the API and the
command line over Wi-Fi; disconnect gives the address back; the station's fault
switches give "Failed to initialize" and, for an answer that never comes, the
generic error within its bound; late answers to three requests in a row are dropped. Joined,
the co-processor's own update and a reset from outside are followed by the station joined
again: the LAN reaches the device without a reboot of the device."""
import json
import os
import re
import subprocess
import sys
import time

from k47sim import Sim

WAIT = 60.0
OK = '{"result":"OK"}\n 200'


def curl(args, netns, timeout=20):
    cmd = ["ip", "netns", "exec", netns, "curl", "-s", "-m", str(timeout), "-w", " %{http_code}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 20).stdout


def split(reply):
    """(JSON body, status code) of a curl reply with -w " %{http_code}"."""
    body, _, code = reply.rpartition(" ")
    return json.loads(body), int(code)


def error(text, code=400):
    return '{"error":%s}\n %d' % (json.dumps(text), code)


def wait_for(fn, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return
        time.sleep(0.2)
    raise AssertionError("no %s within %.0f s" % (what, timeout))


def cli_session(netns, host, steps, timeout=30):
    """A command-line session on port 23: each (send, expect) pair in turn; the text read."""
    script = r"""
import socket, sys, time
host, steps = sys.argv[1], sys.argv[2:]
s = socket.create_connection((host, 23), timeout=%d)
seen = b""
for i in range(0, len(steps), 2):
    if steps[i]:
        s.sendall(steps[i].encode() + b"\r")
    want = steps[i + 1].encode()
    deadline = time.monotonic() + %d
    while want not in seen:
        if time.monotonic() > deadline:
            break
        chunk = s.recv(4096)
        if not chunk:
            break
        seen += chunk
    if want not in seen:
        break
sys.stdout.write(seen.decode("utf-8", "replace"))
""" % (timeout, timeout)
    cmd = ["ip", "netns", "exec", netns, "python3", "-c", script, host, *steps]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 20).stdout


def main(binary):
    sim = Sim(binary)
    try:
        line = sim.expect("k47-sim: network:")
        if "host mode" in line:
            print("no rights for network namespaces: Wi-Fi has no LAN, nothing to check")
            return
        m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", line)
        assert m, line
        dev, lan = "k47s%s-dev" % m.group(1), "k47s%s-lan" % m.group(1)
        api = "http://127.0.0.1/api/wifi/"
        sim.expect("Disabled in settings")
        wait_for(lambda: curl([api + "status"], dev).endswith(" 200"), "web server")
        sim.control("wifi network add 100%s%n open -60")

        # Before enable: the radio is off and every request needing it is refused.
        for args, expected in [
            ([api + "status"], '{\n\t"state":\t"disabled"\n} 200'),
            ([api + "networks"], error("Not initialized")),
            (["-X", "POST", api + "disconnect"], error("Not initialized")),
            (["-X", "POST", api + "forget"], error("Not implemented")),
            (["-X", "POST", api + "enable"], OK),
            (["-X", "POST", api + "enable"], error("Already initialized")),
            ([api + "status"], '{\n\t"state":\t"enabled"\n} 200'),
            (["-X", "POST", api + "disconnect"], error("Improper command for current state")),
        ]:
            got = curl(args, dev)
            assert got == expected, "%s: %r" % (args, got)

        networks, code = split(curl([api + "networks"], dev))
        assert code == 200, networks
        assert networks["count"] == len(networks["networks"]), networks
        by_name = {n["ssid"]: n for n in networks["networks"]}
        assert by_name["100%s%n"]["security"] == "Open", networks
        assert by_name["k47-lan"]["security"] == "WPA2", networks

        good = {"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                "ip_config": {"ip_method": "dhcp"}}
        static = {"ip_method": "static", "ip_type": "ipv4", "address": "192.168.47.20", "mask": "255.255.255.0",
                  "gateway": "192.168.47.1"}

        def body(**changes):
            b = json.loads(json.dumps(good))
            for key, value in changes.items():
                if value is None:
                    b.pop(key, None)
                else:
                    b[key] = value
            return json.dumps(b)

        cases = [
            (body(ssid=None), error("Key ssid is missing")),
            (body(security="WPA9"), error("WPA9 is not valid security mode")),
            (body(security='W"PA'), error('W"PA is not valid security mode')),
            (body(ip_config=None), error("ip_config is missing")),
            (body(ip_config={}), error("Key ip_method is missing")),
            (body(ip_config={"ip_method": "auto"}), error("auto is not valid ip_method")),
            (body(ip_config={"ip_method": "static"}), error("Key ip_type is missing")),
            (body(ip_config=dict(static, ip_type="ipv5")), error("ipv5 is not valid ip_type")),
            (body(ip_config=dict(static, address="1.2.3")), error("Unable to parse 1.2.3 as a valid ip")),
            (body(ip_config=dict(static, address="fe80::1")), error("Address fe80::1 is not IPv4")),
            (body(ip_config={k: v for k, v in static.items() if k != "gateway"}), error("Key gateway is missing")),
            (body(ssid="0123456789012345678901234567890123"), error("SSID is longer than 33 characters")),
            ("not json", error("Bad Request")),
            (body(ssid="elsewhere"), error("Access point not found")),
            (body(password="wrong-passphrase"), error("Generic error", 500)),
        ]
        for data, expected in cases:
            got = curl(["-X", "POST", "--data-binary", data, api + "connect"], dev, timeout=40)
            assert got == expected, "%s: %r" % (data, got)
            json.loads(got.rpartition(" ")[0])  # valid JSON whatever the text carried

        # A name with conversion characters goes to the station and comes back unchanged.
        odd = json.dumps({"ssid": "100%s%n", "security": "Open", "ip_config": static})
        assert curl(["-X", "POST", "--data-binary", odd, api + "connect"], dev, timeout=40) == OK
        status, code = split(curl([api + "status"], dev))
        assert code == 200 and status["state"] == "connected" and status["ssid"] == "100%s%n", status
        assert status["ip_config"] == {"ip_method": "static", "ip_type": "ipv4", "address": "192.168.47.20"}, status
        assert curl(["-X", "POST", "--data-binary", body(), api + "connect"], dev, timeout=40) == \
            error("Already connected")
        assert curl(["-X", "POST", api + "disconnect"], dev) == OK

        # The LAN's own network with an address from dnsmasq.
        assert curl(["-X", "POST", "--data-binary", body(), api + "connect"], dev, timeout=60) == OK
        status, code = split(curl([api + "status"], dev))
        assert code == 200 and status["state"] == "connected" and status["ssid"] == "k47-lan", status
        assert status["security"] == "WPA2" and status["ip_config"]["ip_method"] == "dhcp", status
        address = status["ip_config"]["address"]
        assert re.fullmatch(r"192\.168\.47\.1\d\d", address), status

        # From the LAN: a new device lets only privileged peers in; with a key stored the
        # mode "enabled" lets every peer use the API and the command line.
        base = "http://%s/api/" % address
        assert curl([base + "version"], lan) == error("Forbidden", 403)
        # The command line reads the access file at each connection by the file's rule: a mode
        # with no key stored reads as disabled, so "enabled" alone does not open it.
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev) == OK
        out = cli_session(lan, address, ["", "Access denied"])
        assert "Access denied" in out, repr(out)
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled&key=k47key"], dev) == OK
        reply, code = split(curl([base + "version"], lan))
        assert code == 200 and "api_semver" in reply, reply
        reply, code = split(curl([base + "wifi/status"], lan))
        assert code == 200 and reply["ip_config"]["address"] == address, reply
        out = cli_session(lan, address, ["", ">: ", "echo over wifi", "\r\nover wifi\r\n", "exit", ""])
        assert "\nover wifi\n" in out, repr(out)  # the reader's newlines are translated

        # The co-processor restarts under the joined station, by its own update and by a reset
        # from outside: the service joins again with the stored settings, the LAN reaches the
        # device again without a reboot of the device, and BLE's status never claims a radio
        # that is not there.
        image = "/tmp/k47-wifi-917-%d.rps" % sim.proc.pid
        sim.control("coprocessor rom image %s 6.0.1 4000" % image)
        assert curl(["-X", "POST", "--data-binary", "@" + image,
                     "http://127.0.0.1/api/storage/write?path=/ext/fw917.rps"], dev).endswith(" 200")
        os.unlink(image)
        assert curl(["-X", "POST", "http://127.0.0.1/api/ble/enable"], dev) == OK
        for cause in ["update 917", "coprocessor reset"]:
            begun = time.monotonic()
            if cause == "update 917":
                out = cli_session(dev, "127.0.0.1", ["", ">: ", "update 917 /ext/fw917.rps", "Update succeeded",
                                                     "exit", ""], timeout=120)
                assert "Update succeeded" in out, repr(out)
            else:
                sim.control("coprocessor reset")
            started = time.monotonic()
            sim.expect("Co-processor restarted, applying the settings again", timeout=WAIT)
            wait_for(lambda: curl([base + "version"], lan, timeout=3).endswith(" 200"),
                     "the LAN reaching the device after %s" % cause)
            now = time.monotonic()
            print("after %s the LAN reached the device again %.1f s after the command returned (%.1f s after it "
                  "was given)" % (cause, now - started, now - begun))
            status, code = split(curl([api + "status"], dev))
            assert code == 200 and status["state"] == "connected" and status["ssid"] == "k47-lan", status
            assert status["ip_config"]["address"] == address, status
            # BLE is described and enabled again on its own.
            wait_for(lambda: curl(["http://127.0.0.1/api/status/ble"], dev) ==
                     '{"state":"initialization","enabled":true}\n 200', "BLE enabled again after %s" % cause)

        # Disconnect gives the address back: the LAN reaches the device no more.
        assert curl(["-X", "POST", api + "disconnect"], dev) == OK
        assert curl([api + "status"], dev) == '{\n\t"state":\t"enabled"\n} 200'
        assert curl([base + "version"], lan, timeout=3).endswith(" 000")

        # The station's faults: a radio that fails to start, an answer that never comes.
        assert curl(["-X", "POST", api + "disable"], dev) == OK
        assert curl([api + "status"], dev) == '{\n\t"state":\t"disabled"\n} 200'
        sim.control("wifi fault init-fails on")
        assert curl(["-X", "POST", api + "enable"], dev) == error("Failed to initialize", 503)
        sim.control("wifi fault clear")
        assert curl(["-X", "POST", api + "enable"], dev) == OK
        sim.control("wifi fault never")
        started = time.monotonic()
        assert curl([api + "status"], dev, timeout=60) == error("Generic error", 500)
        print("unanswered request failed after %.1f s" % (time.monotonic() - started))
        assert curl([api + "status"], dev) == '{\n\t"state":\t"enabled"\n} 200'

        # Answers later than the bound, to requests of three types in a row: each request fails
        # within its bound, the first late answer arrives while the third request waits and is
        # dropped, and the service answers as before once the station is on time again.
        sim.control("wifi fault late 21000")
        for args in [[api + "status"], [api + "networks"], ["-X", "POST", api + "disable"]]:
            started = time.monotonic()
            assert curl(args, dev, timeout=60) == error("Generic error", 500), args
            assert time.monotonic() - started < 15, args
        sim.expect("Late response of type 5 dropped", timeout=WAIT, forbid=["[CRASH]"])
        sim.control("wifi fault clear")
        time.sleep(2)  # the other late answers arrive meanwhile
        assert curl([api + "status"], dev) == '{\n\t"state":\t"disabled"\n} 200'
        print("wifi routes checked over dnsmasq's address %s" % address)
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

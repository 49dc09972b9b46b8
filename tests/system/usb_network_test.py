#!/usr/bin/env python3
"""Plugs the booted device into the USB host model ("usb plug") and reaches it
from the USB host's namespace with real clients: busybox udhcpc gets the
link's first address, ping (the largest unfragmented frame passes, one byte
more is refused by the MTU), the host name over multicast DNS, iperf, and curl gets
the web server's API without any access mode set, while the same request over
the launcher's link, or from the Wi-Fi LAN once the device has joined it, is
refused. udhcpc left running renews its lease (SIGUSR1) and is acknowledged; ISC dhclient and another udhcpc on macvlan interfaces of
usb0 (other MACs) get the pool's other two addresses, a fourth client nothing;
avahi-browse and avahi-resolve, on an avahi-daemon of the USB host's own, find
the HTTP service with its TXT record and the host name, and curl gets
http://zoltbar.local/api/version through nss-mdns; headless Chromium opens
the web interface at the USB address and clicks a key. Suspend and resume;
unplug (the link is gone) and plug again at full speed: the host gets its
address back. Then unplug and plug cycles: the firmware's own figures on its
command line, reached over USB (free heap, the pool, the thread list), are the
same after them as before. The cable carries VBUS: a plug into a supply that is
off gives the port's 5 V, the unplug takes them away."""
import asyncio
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

from k47sim import Sim
from k47web import WAIT, wait_for
from web_test import browser_session

NET_LINE = "k47-sim: network:"
DEVICE = "10.0.4.20"
LEASE = "ip=10.0.4.21 subnet=255.255.255.0 domain=usb lease=86400"
CYCLES = 5
# Free heap moves by some tens of bytes between two looks (connections closing, timers);
# a buffer, thread or connection lost per cycle is far more than this over the cycles.
HEAP_SLACK = 512
CLONE_NEWNET = 0x40000000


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


def host_resolv_conf_untouched(ns):
    """udhcpc with its default script, as a person runs it, writes the namespace's own
    resolv.conf (the one `ip netns exec` mounts over /etc/resolv.conf), never the host's.
    Nothing runs unless that mount is seen to be in place."""
    own = "/etc/netns/%s/resolv.conf" % ns
    assert os.path.isfile(own), "no %s: a DHCP client there would rewrite the host's /etc/resolv.conf" % own
    with open(own) as f:
        seen = in_usb(ns, ["cat", "/etc/resolv.conf"]).stdout
        assert seen == f.read(), "ip netns exec %s does not show %s as /etc/resolv.conf" % (ns, own)

    def host():
        st = os.stat("/etc/resolv.conf")
        with open("/etc/resolv.conf", "rb") as f:
            return f.read(), st.st_ino, st.st_mtime_ns
    before = host()
    in_usb(ns, ["udhcpc", "-i", "usb0", "-n", "-q", "-t", "10", "-T", "2"])
    assert host() == before, "the host's /etc/resolv.conf changed"
    with open(own) as f:
        written = f.read()
    assert "k47-sim" not in written and "this namespace" not in written, "udhcpc's script wrote nothing: %r" % written
    print("udhcpc without -s: %s now %r, the host's /etc/resolv.conf as it was" % (own, written.strip()))


def api_version(ns, host):
    args = ["curl", "-s", "-m", "20", "-w", " %{http_code}", "http://%s/api/version" % host]
    return (in_usb(ns, args) if ns else run(args)).stdout


def ping(ns, size=56, check=True):
    return in_usb(ns, ["ping", "-c", "2", "-W", "10", "-M", "do", "-s", str(size), DEVICE], check=check)


def in_netns(ns, fn):
    """fn() on a thread moved into the network namespace `ns`: its sockets and the
    programs it starts are the USB host's."""
    out = {}

    def body():
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            fd = os.open("/run/netns/" + ns, os.O_RDONLY)
            ok = libc.setns(fd, CLONE_NEWNET) == 0
            os.close(fd)
            if not ok:
                raise OSError(ctypes.get_errno(), "setns " + ns)
            out["result"] = fn()
        except BaseException as e:  # handed to the caller
            out["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["result"]


def lan_refused(ns_set):
    """The device joins the Wi-Fi LAN (from its own loopback): the same request from the
    LAN's namespace is refused, as no access mode is set."""
    def local(args):
        return in_usb(ns_set + "-dev", ["curl", "-s", "-m", "40", "-w", " %{http_code}", *args]).stdout
    api = "http://127.0.0.1/api/wifi/"
    join = ('{"ssid":"k47-lan","password":"k47-passphrase","security":"WPA2","ip_config":{"ip_method":"static",'
            '"ip_type":"ipv4","address":"192.168.47.20","mask":"255.255.255.0","gateway":"192.168.47.1"}}')
    assert local(["-X", "POST", api + "enable"]).endswith(" 200")
    assert local(["-X", "POST", "--data-binary", join, api + "connect"]).endswith(" 200")
    refused = api_version(ns_set + "-lan", "192.168.47.20")
    assert "Forbidden" in refused and refused.endswith(" 403"), refused


def renewal(ns, script_dir):
    """udhcpc left running binds, then renews on SIGUSR1 (a REQUEST with only ciaddr,
    sent to the server): the device acknowledges it with the same lease."""
    log = os.path.join(script_dir, "renew.log")
    script = os.path.join(script_dir, "renew.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\ncase "$1" in bound|renew)\n  ip addr flush dev "$interface"\n'
                '  ip addr add "$ip/$mask" dev "$interface"\n'
                '  echo "$1 ip=$ip subnet=$subnet domain=$domain lease=$lease" >> %s;;\nesac\nexit 0\n' % log)
    os.chmod(script, 0o755)
    read = lambda: open(log).read() if os.path.exists(log) else ""
    proc = subprocess.Popen(["ip", "netns", "exec", ns, "udhcpc", "-i", "usb0", "-f", "-t", "10", "-T", "2",
                             "-s", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        wait_for(lambda: "bound " + LEASE in read(), "lease")
        proc.send_signal(signal.SIGUSR1)
        wait_for(lambda: "renew " + LEASE in read(), "renewal acknowledged")
    finally:
        proc.terminate()
        out = proc.communicate(timeout=WAIT)[0]
    assert "sending renew to server 10.0.4.20" in out, out


def more_clients(ns, script_dir):
    """Three more computers' worth of MACs on macvlan interfaces of usb0: ISC dhclient gets
    the pool's second address, busybox udhcpc the third, and the fourth client nothing."""
    script = os.path.join(script_dir, "print.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\necho "$1 $reason ip=$ip$new_ip_address subnet=$subnet$new_subnet_mask '
                'domain=$domain$new_domain_name lease=$lease$new_dhcp_lease_time"\nexit 0\n')
    os.chmod(script, 0o755)
    names = ["mv1", "mv2", "mv3"]
    pid_file = os.path.join(script_dir, "dhclient.pid")
    try:
        for n in names:
            run(["ip", "-n", ns, "link", "add", n, "link", "usb0", "type", "macvlan", "mode", "private"])
            run(["ip", "-n", ns, "link", "set", n, "up"])
        out = in_usb(ns, ["dhclient", "-1", "-v", "-sf", script, "-lf", os.path.join(script_dir, "dhclient.leases"),
                          "-pf", pid_file, "mv1"], timeout=WAIT * 2)
        got = out.stdout + out.stderr
        assert "BOUND ip=10.0.4.22 subnet=255.255.255.0 domain=usb lease=86400" in got, got
        out = in_usb(ns, ["udhcpc", "-i", "mv2", "-n", "-q", "-f", "-t", "10", "-T", "2", "-s", script]).stdout
        assert "bound  ip=10.0.4.23 subnet=255.255.255.0 domain=usb lease=86400" in out, out
        # The pool is held: no offer for a fourth MAC.
        out = in_usb(ns, ["udhcpc", "-i", "mv3", "-n", "-q", "-f", "-t", "3", "-T", "2", "-s", script], check=False)
        assert out.returncode != 0 and "bound" not in out.stdout, out.stdout
    finally:
        if os.path.exists(pid_file):
            in_usb(ns, ["dhclient", "-x", "-pf", pid_file, "-sf", script, "mv1"], check=False)
        for n in names:
            run(["ip", "-n", ns, "link", "del", n], check=False)


def avahi(ns):
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "usb_avahi_peer.sh")
    out = in_usb(ns, ["unshare", "-m", "--propagation", "private", peer, "zoltbar"], timeout=WAIT * 4).stdout
    assert '=;usb0;IPv4;httpd;Web Site;local;zoltbar.local;10.0.4.20;80;"path=/"' in out, out
    assert "zoltbar.local\t10.0.4.20" in out, out
    # Looked up by name as a browser would: the USB host is let in without an access mode.
    assert re.search(r'\{"api_semver":"[^"]+"\}\s+200', out), out


def command_line(ns, commands):
    """Runs each command in one session of the device's command line over USB (the USB
    host is let in); the text each printed."""
    def session():
        sock = socket.create_connection((DEVICE, 23), timeout=WAIT)
        buf = b""

        def until(token):
            nonlocal buf
            while token not in buf:
                chunk = sock.recv(4096)
                assert chunk, buf
                buf += chunk
            head, _, buf = buf.partition(token)
            return head.decode("utf-8", "replace")

        with sock:
            until(b">: ")
            replies = []
            for c in commands:
                sock.sendall(c.encode() + b"\r")
                replies.append(until(b">: "))
            sock.sendall(b"exit\r")
        return replies

    return in_netns(ns, session)


def figures(ns):
    """The firmware's own figures: free heap and pool from `free`, the threads from `top 0`."""
    free, top = command_line(ns, ["free", "top 0"])
    heap = int(re.search(r"Free heap size: (\d+)", free).group(1))
    pool = int(re.search(r"Pool free: (\d+)", free).group(1))
    count = int(re.search(r"Threads: (\d+)", top).group(1))
    rows = re.findall(r"^(\S+) +(\S+) +(?:Running|Ready|Blocked|Suspended|Deleted|Invalid) ", top, re.M)
    assert len(rows) == count, top
    return heap, pool, sorted(rows)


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

        host_resolv_conf_untouched(usb)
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
        lan_refused(m.group(2))

        renewal(usb, script_dir)
        more_clients(usb, script_dir)
        avahi(usb)
        shown = in_netns(usb, lambda: asyncio.run(browser_session("http://%s/" % DEVICE, sim.path("web_usb.png"))))
        assert shown["#api"] and shown["#fw"], shown

        assert "suspended" in sim.control("usb suspend")
        assert "configured" in sim.control("usb resume")
        ping(usb)

        # The cable away: no link, and the port's 5 V gone with it.
        assert sim.control("usb unplug").strip() == "unplugged"
        assert ping(usb, check=False).returncode != 0
        assert "usb 0 mV" in sim.control("power")

        reply = sim.control("usb plug full", timeout=60)
        assert reply.startswith("plugged, full speed, configured"), reply
        host_resolv_conf_untouched(usb)
        udhcpc(usb, script)
        ping(usb)
        assert api_version(usb, DEVICE).endswith(" 200")

        # Unplug and plug again, and again: nothing the firmware holds grows.
        before = figures(usb)
        for i in range(CYCLES):
            assert sim.control("usb unplug").strip() == "unplugged"
            reply = sim.control("usb plug" + (" full" if i % 2 else ""), timeout=60)
            assert ", configured," in reply and "bad blocks 0" in reply, reply
            udhcpc(usb, script)
            ping(usb)
            assert api_version(usb, DEVICE).endswith(" 200")
        after = figures(usb)
        print("free heap before %d, after %d cycles %d; pool free %d, %d; threads %d, %d"
              % (before[0], CYCLES, after[0], before[1], after[1], len(before[2]), len(after[2])))
        assert after[2] == before[2], (before[2], after[2])
        assert after[1] == before[1], (before[1], after[1])
        assert after[0] >= before[0] - HEAP_SLACK, (before[0], after[0])
        assert sim.control("usb unplug").strip() == "unplugged"
        sim.power_off()
        # The namespaces' own /etc went with them.
        left = [d for d in ("%s-dev" % usb[:-4], usb, "%s-lan" % usb[:-4]) if os.path.exists("/etc/netns/" + d)]
        assert not left, "left in /etc/netns: %s" % left
    finally:
        if sim.proc.poll() is None:
            sim.power_off()
        shutil.rmtree(sim.state, ignore_errors=True)
        shutil.rmtree(script_dir, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])

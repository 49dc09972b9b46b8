#!/usr/bin/env python3
"""Boots k47-sim once, puts it in the key mode, and sets hostile peers on it all at once,
each in a thread of its own: a WebSocket length that would wrap, a ping flood that reads no
pong, '*' where patterns are matched (static and API), eight denied-by-key connections of
256 KiB each to the command line and a 100 KiB burst at its key prompt, keys of NUL bytes
for the access route, and a co-processor frame with a bad CRC. After they have all ended the
device still answers /api/version, takes the key at the command line and runs a command, and
its keys and lights work: the switch starts the status application, which sets the lights,
and OK there (under the link warning) turns them red and changes the back panel; and every
thread kept a quarter of its stack at its lowest.

A power cut during a settings save is not one of these peers: it would end the one boot the
others share. toolbox_settings_file_test cuts the card at every sector write of a save on
FAT16, FAT32 and exFAT, and system_launcher_lifetime kills k47-sim with -9."""
import io
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zlib

import k47panels
from coprocessor_test import ok_then_lights, status, switch_reaches_the_lights, wait_for, wait_synced
from k47sim import Sim, cli_session
from k47stacks import stacks_report
from k47web import ws_upgrade_raw
from web_test import curl, peer_length_wrap, peer_null_keys, peer_patterns, peer_ping_flood

CRASH = "[CRASH]"
KEY = "k47key"
PEER_BOUND = 120.0  # host seconds a peer thread may take, however loaded the host


def cli_peer(peer_script, host, steps, netns=None):
    command = ["python3", peer_script, host, "23"] + steps
    if netns:
        command = ["ip", "netns", "exec", netns] + command
    r = subprocess.run(command, capture_output=True, text=True, timeout=PEER_BOUND)
    return r.stdout + r.stderr


def peer_cli_flood(peer_script, addr):
    """Eight connections at once that send 256 KiB each at the key prompt and never read."""
    out = cli_peer(peer_script, addr, ["--flood", "8", str(256 * 1024)])
    assert out.startswith("OK"), out
    return "command line flood: %s bytes taken" % out.split()[1]


def peer_key_burst(peer_script, addr):
    """One 100 KiB line at the key prompt: a wrong key, the connection still served."""
    out = cli_peer(peer_script, addr, ["expect:Access key: ", "repeat:%d:k" % (100 * 1024), "send:\\r\\n",
                                       "expect:Wrong key\\r\\nAccess key: ", "close"])
    assert out == "OK\n", out[:400]
    return "key prompt burst: a wrong key"


def peer_bad_crc(sim):
    """One frame with a bad CRC from the co-processor: dropped and reported, the link stays up.
    (The only peer that reads the console while the others run.)"""
    sim.control("coprocessor fault bad-crc")
    sim.control("coprocessor send 15 00")
    sim.expect("Corrupted frame received", forbid=[CRASH])
    return "co-processor: a bad frame dropped"


# ---- bounded before memory or time is taken: elements, pictures, nesting, entries ----

def loopback(dev, args, timeout=60):
    """curl from the device's own loopback (the privileged peer): "body code"."""
    cmd = ["ip", "netns", "exec", dev, "curl", "-s", "-m", str(timeout), "-w", " %{http_code}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 30).stdout


def loopback_cli(peer_script, dev, command, until):
    """One command at the command line from loopback (let in without the key); what came."""
    out = cli_peer(peer_script, "127.0.0.1", ["expect:\\r\\n>: ", "send:%s\\r" % command, "expect:" + until,
                                              "dump", "send:exit\\r", "closed"], dev)
    assert out.rstrip().endswith("OK"), out[-400:]
    return out


def heap_free(peer_script, dev):
    out = loopback_cli(peer_script, dev, "free", "Maximum heap block")
    m = re.search(r"Free heap size: (\d+)", out)
    assert m, out[-400:]
    return int(m.group(1))


def heap_back(peer_script, dev, before, slack=4096, timeout=20.0):
    """The free heap once it is back within `slack` of `before`: what the last request's
    connection holds while it closes is given back within moments, a leak never is."""
    deadline = time.time() + timeout
    while True:
        now = heap_free(peer_script, dev)
        if now >= before - slack:
            return now
        assert time.time() < deadline, (before, now)
        time.sleep(0.2)


def stack_min(peer_script, dev, thread):
    """The least free stack `thread` has had, in bytes (the chip's frames), from `top 0`."""
    out = loopback_cli(peer_script, dev, "top 0", "\\x1b[0J")
    m = re.search(r" %s +\S+ +-?\d+ +0x[0-9a-f]+ +(\d+) +(\d+) " % re.escape(thread), out.replace("\\r\\n", "\n"))
    assert m, out[-1500:]
    return int(m.group(2))


def post_json(dev, route, body, work):
    path = os.path.join(work, "body.json")
    with open(path, "w") as f:
        f.write(body)
    return loopback(dev, ["-X", "POST", "--data-binary", "@" + path, "http://127.0.0.1" + route])


def draws_past_the_limits(sim, peer_script, dev, work):
    """Fifty drawings of 300 elements each (they halted the device at the ninth): refused at
    once, the heap back where it was; 64 elements are drawn, a 65th id is refused, and once the
    canvas is erased the heap is back again."""
    draw = "/api/display/draw"
    before = heap_free(peer_script, dev)
    for k in range(50):
        body = json.dumps({"app_id": "hostile", "elements": [
            {"id": "%d.%d" % (k, i), "type": "text", "text": "t", "x": i % 9, "y": 0} for i in range(300)]},
            separators=(",", ":"))
        assert post_json(dev, draw, body, work) == '{"error":"Bad Request"}\n 400', k
    after = heap_back(peer_script, dev, before)
    full = json.dumps({"app_id": "hostile", "elements": [
        {"id": "k%d" % i, "type": "text", "text": "t", "x": i % 9, "y": 0} for i in range(64)]})
    assert post_json(dev, draw, full, work) == '{"result":"OK"}\n 200'
    sim.expect("Starting Canvas", forbid=[CRASH])
    one_more = json.dumps({"app_id": "hostile", "elements": [{"id": "new", "type": "text", "text": "t", "x": 0, "y": 0}]})
    assert post_json(dev, draw, one_more, work) == '{"error":"Bad Request"}\n 400'
    sim.expect("Drawing refused: the canvas would hold 65 elements", forbid=[CRASH])
    assert loopback(dev, ["-X", "DELETE", "http://127.0.0.1" + draw]) == '{"result":"OK"}\n 200'
    sim.expect("[Canvas] \x1b[0mEnded", forbid=[CRASH])
    sim.expect("Starting AppsMenu", forbid=[CRASH])
    erased = heap_back(peer_script, dev, before)
    return "50 drawings of 300 elements refused, heap free %d before, %d after, %d after 64 drawn and erased" % (
        before, after, erased)


def png(width, height):
    """An all-transparent PNG: a few KiB that decode to width x height x 4 bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" * (1 + 4 * width) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def big_pictures(sim, dev, work):
    """PNGs of 1024 x 768 and 1100 x 1100 (3 and 5 KiB; they halted the device once drawn):
    the decoder refuses them before allocating, the canvas shows its error picture, the drawing
    succeeds and the device runs on."""
    for width, height in ((1024, 768), (1100, 1100)):
        path = os.path.join(work, "big.png")
        with open(path, "wb") as f:
            f.write(png(width, height))
        name = "big%d.png" % width
        assert loopback(dev, ["-X", "POST", "--data-binary", "@" + path,
                              "http://127.0.0.1/api/assets/upload?app_id=hostile&file=" + name]) == '{"result":"OK"}\n 200'
        body = json.dumps({"app_id": "hostile", "elements": [{"id": name, "type": "image", "path": name, "x": 0, "y": 0}]})
        assert post_json(dev, "/api/display/draw", body, work) == '{"result":"OK"}\n 200'
        sim.expect("PNG of %d x %d refused: no room to decode it" % (width, height), forbid=[CRASH])
        sim.expect("Image /ext/assets/hostile/%s of element %s not loaded" % (name, name), forbid=[CRASH])
    assert loopback(dev, ["-X", "DELETE", "http://127.0.0.1/api/display/draw"]) == '{"result":"OK"}\n 200'
    sim.expect("[Canvas] \x1b[0mEnded", forbid=[CRASH])
    assert loopback(dev, ["-X", "DELETE", "http://127.0.0.1/api/assets/upload?app_id=hostile"]) == '{"result":"OK"}\n 200'
    return "PNGs of 1024 x 768 and 1100 x 1100 shown as the error picture"


def deep_json(peer_script, dev, work):
    """2 KiB of nested brackets to /api/wifi/connect (they left "WebSrv" no stack): refused by
    the depth guard, the server's least free stack unchanged."""
    before = stack_min(peer_script, dev, "WebSrv")
    assert post_json(dev, "/api/wifi/connect", "[" * 1024 + "]" * 1024, work) == '{"error":"Bad Request"}\n 400'
    after = stack_min(peer_script, dev, "WebSrv")
    assert after >= before - 256 and after > 2048, (before, after)
    return "deep JSON refused, WebSrv's least free stack %d before, %d after" % (before, after)


def many_files(dev, work):
    """A package of 8,000 empty files (its stage does not match): refused once it passes the
    entry limit, on a thread of its own; /api/version from loopback answers all the while (it
    waited over a minute before)."""
    path = os.path.join(work, "many.tar")
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
        manifest = json.dumps({"version": 1, "updater_stage": "stage.bin", "updater_stage_crc32": 1}).encode()
        for name, data in [("update.json", manifest), ("stage.bin", b"12345678")] + [("f%05d" % i, b"") for i in range(8000)]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    waits, done = [], threading.Event()

    def poll():
        while not done.is_set():
            started = time.monotonic()
            got = loopback(dev, ["http://127.0.0.1/api/version"], PEER_BOUND)
            waits.append((time.monotonic() - started, got.endswith(" 200")))
            time.sleep(0.05)

    poller = threading.Thread(target=poll, daemon=True)
    poller.start()
    try:
        got = loopback(dev, ["-X", "POST", "--data-binary", "@" + path, "http://127.0.0.1/api/update?name=many"],
                       PEER_BOUND)
    finally:
        done.set()
        poller.join(PEER_BOUND)
    assert got == '{"error":"Update package has more than 256 entries"}\n 400', got
    longest = max(w for w, _ in waits)
    assert waits and all(ok for _, ok in waits), waits
    # Generous for a loaded host; the poll loop held for the package took over a minute.
    assert longest < 10.0, waits
    return "8,000-file package refused, longest /api/version wait %.2f s of %d" % (longest, len(waits))


def bounded_requests(sim, peer_script, dev):
    """Drawings, pictures, nesting and package entries past their bounds, one after the other
    on the running device (from another application than the timer, which a drawing never
    replaces)."""
    sim.control("switch apps")
    sim.expect("Starting AppsMenu", forbid=[CRASH])
    with tempfile.TemporaryDirectory(prefix="k47-hostile-") as work:
        results = [draws_past_the_limits(sim, peer_script, dev, work), big_pictures(sim, dev, work),
                   deep_json(peer_script, dev, work), many_files(dev, work)]
    sim.control("switch zolt")
    sim.expect("Starting Zolt", forbid=[CRASH])
    return results


def run_together(peers):
    results, errors = [], []

    def run(name, fn):
        try:
            results.append(fn())
        except Exception as e:  # reported below, with the others
            errors.append("%s: %r" % (name, e))

    threads = [threading.Thread(target=run, args=p, daemon=True) for p in peers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(PEER_BOUND)
    stuck = [name for (name, _), t in zip(peers, threads) if t.is_alive()]
    assert not stuck and not errors and len(results) == len(peers), (stuck, errors, results)
    return results


def still_serves(sim, peer_script, addr, base, dev, version):
    """What must still work once the peers have gone."""
    token = ["-H", "X-API-Token: " + KEY]
    assert curl([*token, base + "/api/version"]) == '{"api_semver":"%s"}\n 200' % version
    assert curl(["http://127.0.0.1/api/version"], dev) == '{"api_semver":"%s"}\n 200' % version
    assert curl([base + "/api/version"]) == '{"error":"Forbidden"}\n 403'
    out = cli_peer(peer_script, addr, ["expect:Access key: ", "send:%s\\r" % KEY, "expect:\\r\\n>: ",
                                       "send:echo still here\\r", "expect:\\r\\nstill here\\r\\n", "send:exit\\r",
                                       "closed"])
    assert out == "OK\n", out
    # Keys and lights: the switch (a key packet from the co-processor) reaches the status
    # application, which sets the lights (a command to the co-processor).
    switch_reaches_the_lights(sim, "status", "Custom")
    # OK (a key packet through the GUI, under the link warning of the bad frame) reaches the
    # application: the lights turn red and the back panel changes. The application sets its
    # lights before its menu is up, and an OK before the menu reaches nothing, so it is pressed
    # until the status shows (once it shows, OK is nobody's key).
    before = k47panels.read_png(k47panels.back_panel(sim))
    wait_for("red lights after OK", lambda: ok_then_lights(sim) == "1 0 0 150")
    wait_for("the back panel after OK",
             lambda: k47panels.differing_pixels(k47panels.read_png(k47panels.back_panel(sim)), before) != 0)
    wait_synced(sim)


# ---- the owner always gets in: connections, prompts, guesses, refused upgrades ----

USB_DEVICE = "10.0.4.20"


def usb_link_up(sim, usb):
    """The USB computer plugged in, with the link's first address from the device's DHCP
    server (busybox udhcpc, its script only setting the address)."""
    reply = sim.control("usb plug", timeout=60)
    assert reply.startswith("plugged"), reply
    folder = tempfile.mkdtemp(prefix="k47-hostile-usb-")
    try:
        script = os.path.join(folder, "bound.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\ncase "$1" in bound|renew)\n  ip addr flush dev "$interface"\n'
                    '  ip addr add "$ip/$mask" dev "$interface";;\nesac\nexit 0\n')
        os.chmod(script, 0o755)
        r = subprocess.run(["ip", "netns", "exec", usb, "udhcpc", "-i", "usb0", "-n", "-q", "-f", "-t", "10", "-T", "2",
                            "-s", script], capture_output=True, text=True, timeout=PEER_BOUND)
        assert r.returncode == 0, r.stdout + r.stderr
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def version_from_owner(dev, usb, version):
    """/api/version from the device itself and from the USB computer."""
    want = '{"api_semver":"%s"}\n 200' % version
    got = (curl(["http://127.0.0.1/api/version"], dev), curl(["http://%s/api/version" % USB_DEVICE], usb))
    assert got == (want, want), got
    return "loopback and USB answered"


def case_web_places_held(addr, dev, usb, version):
    """64 WebSockets opened and held with the key: the LAN's peers get the shared places, the
    device itself and the USB computer still find theirs; the echo without the key is refused."""
    held = []
    try:
        for _ in range(64):
            try:
                sock, head = ws_upgrade_raw(addr, "/api/input?x-api-token=" + KEY, timeout=10)
            except (OSError, AssertionError):
                continue
            if head.startswith("HTTP/1.1 101 "):
                held.append(sock)
            else:
                sock.close()
        served = version_from_owner(dev, usb, version)
    finally:
        for sock in held:
            sock.close()
    assert 0 < len(held) < 64, len(held)

    def echo_without_key():
        # Refused at the door until the device has seen the held ones close.
        try:
            sock, head = ws_upgrade_raw(addr, "/ws_test", timeout=10)
        except (OSError, AssertionError):
            return None
        sock.close()
        return head

    head = wait_for("the echo's answer", echo_without_key)
    assert head.startswith("HTTP/1.1 403 "), head
    return "%d WebSockets held of 64: %s; /ws_test without the key 403" % (len(held), served)


def read_until(sock, text, bound=10.0):
    got = b""
    sock.settimeout(bound)
    try:
        while text not in got:
            chunk = sock.recv(4096)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    return got


def loopback_session(peer_script, dev):
    return cli_peer(peer_script, "127.0.0.1", ["expect:>: ", "send:echo owner\\r", "expect:\\r\\nowner\\r\\n",
                                               "send:exit\\r", "closed"], netns=dev)


def case_prompts_held(peer_script, addr, dev):
    """15 connections left at the key prompt (all the stack's TCP blocks but the listener's):
    the command line from loopback still gets its session; then a plain connect flood of
    3 s, and loopback sessions started during it get in."""
    held = []
    try:
        for _ in range(15):
            sock = socket.create_connection((addr, 23), timeout=10)
            held.append((sock, read_until(sock, b"Access key: ").endswith(b"Access key: ")))
        prompted = sum(1 for _, p in held if p)
        session = loopback_session(peer_script, dev)
    finally:
        for sock, _ in held:
            sock.close()
    assert prompted == 15, prompted
    assert session == "OK\n", session
    stop = time.monotonic() + 3.0
    connects = [0]

    def flood():
        while time.monotonic() < stop and connects[0] < 20000:
            try:
                socket.create_connection((addr, 23), timeout=2).close()
                connects[0] += 1
            except OSError:
                pass

    flooders = [threading.Thread(target=flood, daemon=True) for _ in range(8)]
    for t in flooders:
        t.start()
    time.sleep(0.5)
    during = loopback_session(peer_script, dev)
    for t in flooders:
        t.join(PEER_BOUND)
    assert during == "OK\n", during
    return "15 prompts held: loopback session; %d connects in 3 s: loopback session" % connects[0]


def case_key_guessing(addr):
    """Wrong tokens as fast as eight keep-alive connections can ask for 4 s: answered one at
    a time, each later than the one before (1 s, then 2 s, then 4 s ...)."""
    request = ("GET /api/version HTTP/1.1\r\nHost: k47\r\nX-API-Token: %s\r\n\r\n")
    stop = time.monotonic() + 4.0
    answers = []

    def guesser(n):
        guess = 0
        sock = None
        while time.monotonic() < stop:
            try:
                if sock is None:
                    sock = socket.create_connection((addr, 80), timeout=5)
                sock.sendall((request % ("%04d" % (n * 1000 + guess % 1000))).encode())
                guess += 1
                sock.settimeout(max(stop - time.monotonic(), 0.01))
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = sock.recv(4096)
                    if not chunk:
                        raise OSError("closed")
                    head += chunk
                # The body follows the head at once: the reply is read whole.
                m = re.search(rb"Content-Length: (\d+)", head)
                body = head.split(b"\r\n\r\n", 1)[1]
                while m and len(body) < int(m.group(1)):
                    body += sock.recv(4096)
                answers.append(head.split(b" ", 2)[1])
            except OSError:
                if sock:
                    sock.close()
                sock = None
        if sock:
            sock.close()

    threads = [threading.Thread(target=guesser, args=(n,), daemon=True) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(PEER_BOUND)
    assert all(a == b"403" for a in answers), answers
    # A wrong token's answer waits 1 s, the next 2 s more: two in the 4 s, three at most.
    assert len(answers) <= 3, len(answers)
    # This host's right key waits for the wrong ones' time to be over (the owner elsewhere, and
    # loopback and the USB computer, never wait), then passes.
    started = time.monotonic()
    wait_for("the key after the guesses",
             lambda: curl(["-H", "X-API-Token: " + KEY, "http://%s/api/version" % addr], timeout=20).endswith(" 200"),
             timeout=60)
    return "key guessing: %d wrong tokens answered in 4 s (%.1f a second), the right key %.0f s later" % (
        len(answers), len(answers) / 4.0, time.monotonic() - started)


def case_refused_upgrade(sim, addr):
    """WebSocket version 8 on the echo and the screen stream: 426, and nothing of the routes'
    WebSocket callbacks runs (no echo client opens, no stream starts)."""
    sim.drain()
    mark = len(sim.seen)
    for path in ("/ws_test", "/api/screen/ws"):
        sock = socket.create_connection((addr, 80), timeout=10)
        sock.sendall(("GET %s?x-api-token=%s HTTP/1.1\r\nHost: k47\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n"
                      % (path, KEY)).encode())
        head = read_until(sock, b"\r\n\r\n")
        sock.close()
        assert head.startswith(b"HTTP/1.1 426 "), head
    # The web thread has handled both once it answers the next request.
    assert curl(["-H", "X-API-Token: " + KEY, "http://%s/api/version" % addr]).endswith(" 200")
    sim.drain()
    wrong = [line for line in sim.seen[mark:] if "[WsTest]" in line or "Frame thread started" in line]
    assert not wrong, wrong
    return "refused upgrades: 426, no callback"


def run_owner_cases(sim, peer_script, addr, dev, usb, version):
    """One after the other on the booted device in the key mode; what each found."""
    return [
        case_web_places_held(addr, dev, usb, version),
        case_prompts_held(peer_script, addr, dev),
        case_refused_upgrade(sim, addr),
        case_key_guessing(addr),
    ]


def main(binary, peer_script, version):
    sim = Sim(binary)
    try:
        line = sim.expect("k47-sim: network:")
        if "host mode" in line:
            print("no rights for network namespaces: no peers from outside")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host.*namespaces (k47s\d+)-dev", line)
        assert m, line
        addr, dev, usb = m.group(1), m.group(3) + "-dev", m.group(3) + "-usb"
        base = "http://" + addr
        sim.expect("Startup complete", forbid=[CRASH])
        wait_for("the link", lambda: status(sim)["state"] == "synced", timeout=60)
        wait_for("the web server", lambda: curl([base + "/api/version"]).endswith(" 403"), timeout=60)
        # The key mode: the web peers carry the key, the command line's peers meet its prompt.
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=key&key=" + KEY], dev) == '{"result":"OK"}\n 200'
        query, auth = "?x-api-token=" + KEY, ["-H", "X-API-Token: " + KEY]
        results = run_together([
            ("length wrap", lambda: peer_length_wrap(addr, query)),
            ("ping flood", lambda: peer_ping_flood(addr, query)),
            ("patterns", lambda: peer_patterns(base, auth)),
            ("command line flood", lambda: peer_cli_flood(peer_script, addr)),
            ("key prompt burst", lambda: peer_key_burst(peer_script, addr)),
            ("NUL keys", lambda: peer_null_keys(dev)),
            ("bad CRC", lambda: peer_bad_crc(sim)),
        ])
        print("hostile peers: " + "; ".join(sorted(results)))
        usb_link_up(sim, usb)
        print("owner's cases: " + "; ".join(run_owner_cases(sim, peer_script, addr, dev, usb, version)))
        print("bounded requests: " + "; ".join(bounded_requests(sim, peer_script, dev)))
        still_serves(sim, peer_script, addr, base, dev, version)
        print(version_from_owner(dev, usb, version))
        # Every thread kept a quarter of its stack through the peers.
        top = cli_session(dev, [("top 0", "\x1b[0J")])
        sim.drain()
        stacks_report(top, sim.seen)
        assert not any(CRASH in line for line in sim.seen), sim.tail()
        print("ok")
    except Exception:
        sim.drain()
        print(sim.tail(60))
        raise
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

#!/usr/bin/env python3
"""Boots k47-sim once and uses its web server from this host: curl for the
access gate (the device's own loopback is the privileged peer that opens it),
the API and the web interface, then headless Chromium loading the interface,
pressing a key through it and taking a screenshot (kept in the state folder
as web_interface.png); the storage and asset routes with a 3 MB binary file; drawing on both panels through the canvas
application, checked in the panels' snapshots. On the way, hostile peers at once (a WebSocket length
that would wrap, a ping flood that reads no pong, '*' where patterns are
matched, keys of NUL bytes), after which the device still serves."""
import asyncio
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import struct
import urllib.request
import zlib

import k47panels
from k47sim import Sim
from k47web import chromium, curl, device_web, wait_for, ws_upgrade_raw

EXIT_POWER_OFF = 92


async def browser_session(url, shot):
    """Loads `url` in headless Chromium, waits for the page to reach the device, clicks OK
    and returns the texts the page shows."""
    async with chromium() as page:
        text = lambda selector: page.evaluate("document.querySelector(%r).textContent" % selector)
        await page.call("Page.enable")
        await page.call("Page.navigate", url=url)
        await page.until("document.querySelector('#link').textContent == 'connected'", "the device connected")
        await page.evaluate("document.querySelector('button[data-key=\"ok\"]').click()")
        await page.until("document.querySelector('#last-key').textContent == 'Sent ok.'", "the key sent")
        shown = {sel: await text(sel) for sel in ("#api", "#uptime", "#fw", "#battery")}
        png = await page.call("Page.captureScreenshot", format="png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(png["data"]))
        return shown


def ws_frame(op, fin, payload, claimed=None):
    """A masked client frame whose length field says `claimed` (the payload's own length by default)."""
    n = len(payload) if claimed is None else claimed
    head = bytes([(0x80 if fin else 0) | op])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    mask = b"\x11\x22\x33\x44"
    return head + mask + bytes(b ^ mask[i & 3] for i, b in enumerate(payload))


def ws_open(addr, rcvbuf=0, query=""):
    """A raw WebSocket on /ws_test after its handshake; `query` as "?x-api-token=..." in the key mode."""
    sock, head = ws_upgrade_raw(addr, "/ws_test" + query, rcvbuf, 10)
    assert head.startswith("HTTP/1.1 101 "), head
    return sock


def peer_length_wrap(addr, query=""):
    """A 1-byte fragment, then a continuation that claims 2^64-1 bytes: refused with 1009."""
    sock = ws_open(addr, query=query)
    sock.sendall(ws_frame(1, False, b"a") + ws_frame(0, True, b"bcdefgh", claimed=2**64 - 1))
    got = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        pass
    sock.close()
    # Ticks may come first; the last frame is the close with 1009.
    assert got.endswith(b"\x88\x02\x03\xf1"), got
    return "length wrap: closed with 1009"


def peer_ping_flood(addr, query=""):
    """Pings of 125 bytes sent without reading a pong: the device closes the connection."""
    sock = ws_open(addr, rcvbuf=4096, query=query)
    burst = ws_frame(9, True, b"p" * 125) * 100
    sent = 0
    try:
        for _ in range(300):  # up to 30,000 pings
            sock.sendall(burst)
            sent += len(burst)
    except (BrokenPipeError, ConnectionResetError, socket.timeout) as e:
        sock.close()
        return "ping flood: closed after %d pings (%s)" % (sent // 127, type(e).__name__)
    sock.close()
    raise AssertionError("the device took %d bytes of pings without closing" % sent)


def peer_patterns(base, auth=()):
    """A '*' where the pattern matcher used to spin; `auth`: curl arguments of the key mode."""
    cases = [
        (["-H", "Accept-Encoding: deflate, *;q=0.1", "-o", "/dev/null", base + "/"], " 200"),
        (["-H", "Accept-Encoding: x*y", "-o", "/dev/null", base + "/app.js"], " 200"),
        (["-g", base + "/api/a*b?key=1"], "Not found\n 404"),
        (["-g", "-H", "X-API-Sem-Ver: 1.0.0", base + "/api/x*y"], '{"error":"Incompatible API version"}\n 405'),
    ]
    for args, expected in cases:
        got = curl([*auth, *args])
        assert got == expected, "%s: %r" % (args, got)
    return "patterns: %d answered" % len(cases)


def peer_null_keys(dev):
    """Keys of NUL and control bytes are refused (the mode stays as it is)."""
    for key in ("%00%00%00%00", "abcd%00zzz", "ab%0d%0acd"):
        got = curl(["-X", "POST", "http://127.0.0.1/api/access?mode=key&key=" + key], dev)
        assert got == '{"error":"Bad Request"}\n 400', "%s: %r" % (key, got)
    return "keys: control bytes refused"


def hostile_peers(addr, base, dev):
    """The peers that used to stop the device or its web server, all at once, then the check
    that it still serves."""
    peers = [lambda: peer_length_wrap(addr), lambda: peer_ping_flood(addr), lambda: peer_patterns(base),
             lambda: peer_null_keys(dev)]
    results, errors = [], []

    def run(fn):
        try:
            results.append(fn())
        except Exception as e:  # reported below, with the others
            errors.append(repr(e))

    threads = [threading.Thread(target=run, args=(fn,)) for fn in peers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not errors and len(results) == len(peers), (results, errors)
    # An empty token never matches a key, whatever is stored.
    assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=key&key=k47key"], dev) == '{"result":"OK"}\n 200'
    assert curl(["-H", "X-API-Token;", base + "/api/version"]) == '{"error":"Forbidden"}\n 403'
    assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev) == '{"result":"OK"}\n 200'
    version = curl([base + "/api/version"])
    assert re.match(r'^\{"api_semver":"\d+\.\d+\.\d+"\}\n 200$', version), version
    print("hostile peers: " + "; ".join(sorted(results)))


def power_status(base):
    got = curl([base + "/api/status/power"])
    assert got.endswith("\n 200"), got
    return json.loads(got[:-len(" 200")])


def wait_for_power(base, what, **wanted):
    """Waits for the power section to show `wanted` (the charger is polled once a second)."""
    seen = {}

    def matches():
        seen.update(power_status(base))
        return all(seen.get(k) == v for k, v in wanted.items())

    try:
        wait_for(matches, what)
    except AssertionError:
        raise AssertionError("power section never showed %s: %s" % (wanted, seen))
    return seen


def storage_routes(base):
    """The storage and asset routes with curl: the path rule, a 3 MB binary file with NULs
    written, listed, read back byte-exact and removed, and the refusals."""
    bad = '{"error":"Bad Request"}\n 400'
    forbidden = '{"error":"Forbidden"}\n 403'
    ok = '{"result":"OK"}\n 200'
    st = base + "/api/storage/"
    assert curl(["-X", "POST", st + "mkdir?path=/ext/webtest"]) == ok
    cases = [
        ([st + "list?path=/bkp"], bad),
        ([st + "list?path=/ext/webtest/.."], bad),
        ([st + "list?path=/ext/webtest/%2e%2e"], bad),
        (["-X", "POST", st + "mkdir?path=/ext/webtest/..b"], ok),
        ([st + "list?path=/ext/webtest/"], '{"list":[{"type":"dir","name":"..b"}]}\n 200'),
        ([st + "list?path=/ext/" + "n" * 59], bad),
        ([st + "list?path="], bad),
        ([st + "list"], bad),
        (["-X", "POST", st + "mkdir?path=/ext/webtest"], bad),
        (["-X", "DELETE", st + "remove?path=/ext"], bad),
        (["-X", "DELETE", st + "remove?path=/ext/"], bad),
        ([st + "read?path=/ext/apps_data/web_server/access.json"], forbidden),
        ([st + "read?path=/ext/apps_data/web_server/ACCESS~1.JSO"], forbidden),
        (["-X", "POST", "--data-binary", "x", st + "write?path=/ext/apps_data/web_server/access.json"], forbidden),
        (["-X", "POST", "--data-binary", "x", st + "write?path=/ext/apps_assets/mqtt_client/device.key"], forbidden),
        (["-X", "POST", "--data-binary", "x", st + "write?path=/ext/apps_data/wifi/settings.json"], forbidden),
        (["-X", "POST", "--data-binary", "x", st + "write"], bad),
        (["-X", "POST", "-H", "Content-Type:", "--data-binary", "", st + "write?path=/ext/webtest/empty"], ok),
        (["-X", "POST", "-H", "Content-Length: 4000000000", st + "write?path=/ext/webtest/huge"],
         '{"error":"Insufficient Storage"}\n 507'),
        (["-X", "POST", "--data-binary", "pic", base + "/api/assets/upload?app_id=webtest&file=a.bin"], ok),
        (["-X", "DELETE", base + "/api/assets/upload?app_id=.."], bad),
        (["-X", "DELETE", base + "/api/assets/upload?app_id=webtest"], ok),
    ]
    for args, expected in cases:
        got = curl(args)
        assert got == expected, "%s: %r" % (args, got)
    with tempfile.TemporaryDirectory(prefix="k47-web-") as tmp:
        src, back = os.path.join(tmp, "big.bin"), os.path.join(tmp, "back.bin")
        data = bytes((i * 2654435761 >> 13) & (0xFF if i % 3 else 0) for i in range(3 * 1024 * 1024))
        assert data.count(0) > 1000000
        with open(src, "wb") as f:
            f.write(data)
        run = lambda args: subprocess.run(["curl", "-s", "-m", "120", "-w", " %{http_code}", *args],
                                          capture_output=True, text=True, timeout=150).stdout
        started = time.monotonic()
        assert run(["-X", "POST", "--data-binary", "@" + src, st + "write?path=/ext/webtest/big.bin"]) == ok
        written = time.monotonic() - started
        listed = json.loads(curl([st + "list?path=/ext/webtest"])[:-4])
        assert {"type": "file", "name": "big.bin", "size": len(data)} in listed["list"], listed
        assert {"type": "file", "name": "empty", "size": 0} in listed["list"], listed
        started = time.monotonic()
        head = run(["-D", "-", "-o", back, st + "read?path=/ext/webtest/big.bin"])
        read = time.monotonic() - started
        assert "Content-Type: application/octet-stream\n" in head, head
        assert 'Content-Disposition: attachment; filename="big.bin"\n' in head, head
        with open(back, "rb") as f:
            assert f.read() == data
        print("storage: 3 MB written in %.2f s, read in %.2f s" % (written, read))
    assert curl(["-X", "DELETE", st + "remove?path=/ext/webtest"]) == ok
    assert curl([st + "list?path=/ext/webtest"]) == bad


def grey_png(width, height, level):
    """A grey PNG of one level, as an application would upload it."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes([level]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def expect_log(sim, tag, text, forbid=()):
    """The next console line of `tag` that says `text`."""
    while True:
        line = sim.expect("[%s]" % tag, forbid=forbid)
        if text in line:
            return line


def lit_leds(sim):
    """(front, back): the front matrix's lit LEDs as (x, y), and the back panel's lit pixels
    left of the status bar, from a fresh snapshot."""
    front_path, back_path = sim.control("snapshot").split()[:2]
    w, h, ch, rows = k47panels.read_png(front_path)
    front = {(x, y) for y in range(16) for x in range(72) if max(rows[10 * y + 5][(10 * x + 5) * ch:(10 * x + 5) * ch + 3]) > 40}
    w, h, ch, rows = k47panels.read_png(back_path)
    back = {(x, y) for y in range(h) for x in range(w - 12) if rows[y][x * ch] > 40}
    return front, back


def draw_routes(sim, base):
    """Drawing: 423 while the timer runs (which keeps running), the canvas started from another
    application with nothing of its own on screen and the elements in the panels' snapshot,
    its end with the last time-out, and stop drawing with and without a canvas."""
    ok = '{"result":"OK"}\n 200'
    draw = base + "/api/display/draw"
    text = {"id": "hi", "type": "text", "text": "HI", "x": 0, "y": 0}
    dot = {"id": "dot", "type": "image", "path": "dot.png", "x": 20, "y": 20, "display": "back"}
    body = lambda *elements: json.dumps({"app_id": "webtest", "elements": list(elements)})
    post = lambda data: curl(["-X", "POST", "--data-binary", data, draw])
    assert post(body(text)) == '{"error":"Loader is busy with another app"}\n 423'
    assert post('{"app_id":"webtest","elements":[]}') == '{"error":"Bad Request"}\n 400'
    bad_path = dict(dot, path="../../apps_data/web_server/access.json")
    assert post(body(bad_path)) == '{"error":"Bad Request"}\n 400'
    assert curl(["-X", "DELETE", draw]) == ok  # nothing draws: nothing stopped
    # The timer kept running: the next application to start is the one the switch asks for.
    sim.control("switch status")
    expect_log(sim, "Loader", "Starting Custom", forbid=("Starting Canvas",))
    with tempfile.TemporaryDirectory(prefix="k47-draw-") as tmp:
        png = os.path.join(tmp, "dot.png")
        with open(png, "wb") as f:
            f.write(grey_png(8, 8, 255))
        assert curl(["-X", "POST", "--data-binary", "@" + png,
                     base + "/api/assets/upload?app_id=webtest&file=dot.png"]) == ok
    assert post(body(text, dot)) == ok
    expect_log(sim, "Loader", "Starting Canvas")
    dot_area = {(x, y) for x in range(20, 28) for y in range(20, 28)}
    seen = {}

    def drawn():
        front, back = lit_leds(sim)
        seen.update(front=len(front), back=len(back), front_far=sorted(p for p in front if p[0] >= 24)[:5],
                    back_off=sorted(back - dot_area)[:5])
        # "HI" in the top left corner and nothing else on the front; the dot alone on the back.
        return front and all(x < 24 for x, _ in front) and back == dot_area

    try:
        wait_for(drawn, "the elements on the panels")
    except AssertionError:
        raise AssertionError("the panels never showed the elements alone: %s" % seen)
    # A second drawing application is refused while the first holds the canvas.
    assert curl(["-X", "POST", "--data-binary", json.dumps({"app_id": "other", "elements": [text]}), draw]) == \
        '{"error":"Bad Request"}\n 400'
    # Time-outs on both: the canvas ends with the last, and the switch's application comes back.
    assert post(body(dict(text, timeout=1), dict(dot, timeout=1))) == ok
    expect_log(sim, "Canvas", "Ended")
    expect_log(sim, "Loader", "Starting Custom")
    # Stop drawing ends a canvas at once.
    assert post(body(text)) == ok
    expect_log(sim, "Loader", "Starting Canvas")
    assert curl(["-X", "DELETE", draw]) == ok
    expect_log(sim, "Canvas", "Ended")
    expect_log(sim, "Loader", "Starting Custom")
    assert curl(["-X", "DELETE", draw]) == ok
    assert curl(["-X", "DELETE", base + "/api/assets/upload?app_id=webtest"]) == ok
    sim.control("switch zolt")
    expect_log(sim, "Loader", "Starting Zolt")
    print("drawing: 423 under the timer, the elements alone on both panels, time-outs and stop")


def main(binary, version):
    sim = Sim(binary)
    try:
        network = device_web(sim)
        if network is None:
            return
        addr, dev = network
        base = "http://" + addr
        # A fresh device lets only privileged peers in; this host is not one.
        assert curl([base + "/api/version"]) == '{"error":"Forbidden"}\n 403'
        assert curl(["http://127.0.0.1/api/version"], dev) == '{"api_semver":"%s"}\n 200' % version
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=key&key=k47key"], dev) == '{"result":"OK"}\n 200'
        assert curl([base + "/api/version"]) == '{"error":"Forbidden"}\n 403'
        assert curl(["-H", "X-API-Token: k47key", base + "/api/version"]) == '{"api_semver":"%s"}\n 200' % version
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev) == '{"result":"OK"}\n 200'
        checks = [
            (["http://%s/api/access" % addr], '{"mode":"enabled","key_valid":true}\n 200'),
            (["-X", "POST", base + "/api/input?key=down"], '{"result":"OK"}\n 200'),
            (["-X", "PUT", base + "/api/input"], '{"error":"Method Not Allowed"}\n 405'),
            (["-H", "X-API-Sem-Ver: 1.0.0", base + "/api/status/ble"], '{"error":"Incompatible API version"}\n 405'),
            ([base + "/api/status/ble"], '{"state":"reset","enabled":false}\n 200'),
            (["-X", "POST", base + "/api/missing"], '{"error":"Bad Request"}\n 400'),
            (["-o", "/dev/null", base + "/app.js"], " 200"),
        ]
        for args, expected in checks:
            got = curl(args)
            assert got == expected, "%s: %r" % (args, got)
        hostile_peers(addr, base, dev)
        storage_routes(base)
        draw_routes(sim, base)
        system = curl([base + "/api/status/system"])
        assert re.match(r'^\{"version":".*","uptime":"\d\dd \d\dh \d\dm \d\ds"\}\n 200$', system), system
        # The power section follows the simulated charger, from its first poll on: the scenario
        # at boot is USB at 5000 mV and the battery at 3900 mV, charged at 500 mA.
        p = wait_for_power(base, "the boot scenario", state="charging", battery_current=500, usb_voltage=5000)
        assert 3890 <= p["battery_voltage"] <= 3900 and 0 < p["battery_charge"] <= 100, p
        assert list(p) == ["state", "battery_charge", "battery_voltage", "battery_current", "usb_voltage"], p
        status = curl([base + "/api/status"])
        assert re.match(r'^\{"system":\{.*\},"power":\{"state":"charging",.*\},"ble":\{.*\}\}\n 200$', status), status
        page = curl([base + "/"])
        assert "<title>k47</title>" in page and page.endswith(" 200"), page
        shot = sim.path("web_interface.png")
        shown = asyncio.run(browser_session(base + "/", shot))
        assert shown["#api"] == version, shown
        assert re.match(r"\d\dd \d\dh \d\dm \d\ds", shown["#uptime"]), shown
        assert os.path.getsize(shot) > 1000
        assert re.match(r"\d+ % · 3\d\d\d mV · 500 mA · charging$", shown["#battery"]), shown
        if os.environ.get("K47_WEB_SHOT"):
            shutil.copy(shot, os.environ["K47_WEB_SHOT"])
        print("web interface: %s" % shown)
        # Then a full battery, then USB unplugged.
        assert "battery present 4150 mV 50 mA" in sim.control("power battery 4150 50")
        wait_for_power(base, "a full battery", state="charged", battery_current=50, usb_voltage=5000)
        sim.control("power usb off")
        sim.control("power current -200")
        p = wait_for_power(base, "USB unplugged", state="discharging", battery_current=-200, usb_voltage=0)
        print("power section: %s" % p)
        assert sim.power_off() == EXIT_POWER_OFF
    finally:
        if sim.proc.poll() is None:
            sim.power_off()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""Boots k47-sim once and uses the display, audio and screen routes from this host:
the brightness and volume tables with curl, a real sound asset played and bad paths
refused, one frame of each display, the stream with Python's websockets (start, same
screen, change screen, wrong display, frames decoded and compared with the panels'
snapshots, a fifth client refused while four stream, the frame thread stopping with
the last client and starting again, a silent client closed by the heartbeat), the
web interface's live view in headless Chromium following a key clicked in the page,
and a tick of /ws_test; then every thread, the frame thread and the kernel's timer task
(which send those wake-ups) among them, kept a quarter of its stack at its lowest."""
import asyncio
import json
import os
import re
import sys
import tempfile
import time

import k47screens
from k47panels import read_png
from k47sim import Sim, cli_session
from k47stacks import stacks_report
from k47web import WAIT, chromium, curl, device_web, wait_for, ws_upgrade_raw

OK = '{"result":"OK"}\n 200'
BAD = '{"error":"Bad Request"}\n 400'


def check_table(cases):
    for args, expected in cases:
        got = curl(args)
        assert got == expected, "%s: %r, not %r" % (args, got, expected)


def brightness(base):
    b = base + "/api/display/brightness"
    check_table([
        (["-X", "POST", b + "?front=auto"], OK),
        (["-X", "POST", b + "?back=auto"], OK),
        ([b], '{"front":"auto","back":"auto"}\n 200'),
        (["-X", "POST", b + "?front=40&back=60"], OK),
        ([b], '{"front":"40","back":"60"}\n 200'),
        (["-X", "POST", b + "?front=101"], BAD),
        (["-X", "POST", b + "?back=101"], BAD),
        (["-X", "POST", b], BAD),
        (["-X", "POST", b + "?side=5"], BAD),
        (["-X", "POST", b + "?front="], BAD),
        (["-X", "POST", b + "?front=-1"], BAD),
        (["-X", "POST", b + "?front=50abc"], BAD),
        (["-X", "POST", b + "?front=00050"], BAD),
        (["-X", "POST", b + "?front=5%00"], BAD),
        ([b], '{"front":"40","back":"60"}\n 200'),
        # The front is applied, then the bad back refused.
        (["-X", "POST", b + "?front=50&back=abc"], BAD),
        ([b], '{"front":"50","back":"60"}\n 200'),
        (["-X", "POST", b + "?back=0&front=100"], OK),
        ([b], '{"front":"100","back":"0"}\n 200'),
        (["-X", "POST", b + "?front=auto&back=100"], OK),
        ([b], '{"front":"auto","back":"100"}\n 200'),
        (["-X", "PUT", b + "?front=1"], BAD),
    ])
    print("brightness: table passed")


def volume(base):
    v = base + "/api/audio/volume"
    cases = []
    # Single precision, cut rather than rounded: 53 and 59 read back one lower.
    for value, reads in ((100, 100), (0, 0), (50, 50), (53, 52), (59, 58), (1, 1), (99, 99)):
        cases += [(["-X", "POST", v + "?volume=%d" % value], OK), ([v], '{"volume":%d}\n 200' % reads)]
    cases += [
        (["-X", "POST", v + "?volume=101"], BAD),
        (["-X", "POST", v + "?volume=abc"], BAD),
        (["-X", "POST", v + "?volume="], BAD),
        (["-X", "POST", v + "?volume=12345"], BAD),
        (["-X", "POST", v + "?volume=-5"], BAD),
        (["-X", "POST", v], BAD),
        ([v], '{"volume":99}\n 200'),
        (["-X", "POST", v + "?volume=100"], OK),
    ]
    check_table(cases)
    print("volume: table passed")


def samples_played(sim):
    return int(re.search(r"(\d+) samples played", sim.control("audio")).group(1))


def play(sim, base):
    """A real sound of the card, read through the storage route, uploaded as an asset and
    played; paths that would leave the asset folder are refused."""
    with tempfile.TemporaryDirectory(prefix="k47-snd-") as tmp:
        snd = os.path.join(tmp, "tick.snd")
        got = curl(["-o", snd, base + "/api/storage/read?path=/ext/apps_assets/zolt/sounds/countdown_tick.snd"])
        assert got == " 200" and os.path.getsize(snd) > 1000, got
        assert curl(["-X", "POST", "--data-binary", "@" + snd,
                     base + "/api/assets/upload?app_id=webtest&file=tick.snd"]) == OK
    p = base + "/api/audio/play"
    before = samples_played(sim)
    assert curl(["-X", "POST", p + "?app_id=webtest&path=tick.snd"]) == OK
    wait_for(lambda: samples_played(sim) > before, "the sound played")
    bad = [
        "?app_id=..&path=tick.snd", "?app_id=webtest&path=../webtest/tick.snd",
        "?app_id=webtest&path=%2e%2e/webtest/tick.snd", "?app_id=webtest&path=a/../../webtest/tick.snd",
        "?app_id=webtest&path=/ext/assets/webtest/tick.snd", "?app_id=web/test&path=tick.snd",
        "?app_id=webtest&path=a%5c..%5ctick.snd", "?app_id=webtest&path=", "?app_id=&path=tick.snd",
        "?path=tick.snd", "?app_id=webtest", "", "?app_id=webtest&path=missing.snd",
        "?app_id=webtest&path=" + "a" * 32, "?app_id=webtest&path=tick.snd%00x",
    ]
    check_table([(["-X", "POST", p + q], BAD) for q in bad])
    assert curl(["-X", "DELETE", p]) == OK
    assert curl(["-X", "DELETE", base + "/api/assets/upload?app_id=webtest"]) == OK
    print("play: a real sound played, %d bad paths refused" % len(bad))


def snapshots(sim):
    front, back = sim.control("snapshot").split()
    return read_png(front), read_png(back)


def back_ram(sim):
    return read_png(sim.control("back_panel png").strip())


def until_matches(sim, get_frame, display, what, timeout=WAIT, other_than=None):
    """A frame of `display` (other than `other_than`) that the panel shows at the same time
    (the screen may move on between the two; the next pair is taken then)."""
    deadline = time.monotonic() + timeout
    while True:
        frame = get_frame()
        if frame == other_than:
            last = "still the same frame"
        elif display == 1:
            if k47screens.back_matches(frame, back_ram(sim)):
                return frame
            last = "back differs"
        else:
            bad = k47screens.front_mismatches(frame, snapshots(sim)[0])
            if not bad:
                return frame
            last = "front LEDs differ at %s" % bad[:8]
        if time.monotonic() > deadline:
            raise AssertionError("%s: %s" % (what, last))
        time.sleep(0.2)


def single_frames(sim, base):
    s = base + "/api/screen"
    wrong = '{"error":"Wrong display"}\n 400'
    check_table([([s + q], wrong) for q in ("?display=2", "?display=01", "?display=", "", "?x=0")] +
                [(["-X", "OPTIONS", s], wrong)])
    head = curl(["-D", "-", "-o", "/dev/null", s + "?display=0"])
    assert "Content-Type: image/bmp\r\n" in head and "Access-Control-Allow-Origin: *\r\n" in head, head

    def frame(display):
        got = curl([s + "?display=%d" % display], binary=True)
        assert got.endswith(b" 200"), got[-40:]
        data = k47screens.single_frame(got[:-4])
        assert len(data) == (k47screens.FRONT_SIZE if display == 0 else k47screens.BACK_SIZE), len(data)
        return data

    back = until_matches(sim, lambda: frame(1), 1, "single back frame")
    front = until_matches(sim, lambda: frame(0), 0, "single front frame")
    # The timer's start screen lights both panels, so the comparisons judge something.
    assert sum(1 for b in back if b) > 100 and sum(1 for b in front if b >= 64) > 30, "blank panels"
    print("single frames: both displays match the panels")


def ws_url(addr):
    return "ws://%s/api/screen/ws" % addr


async def next_frame(ws, timeout=WAIT):
    while True:
        msg = await asyncio.wait_for(ws.recv(), timeout)
        if isinstance(msg, bytes):
            return msg


async def ask(ws, display, reply):
    await ws.send(json.dumps({"display": display}))
    while True:
        msg = await asyncio.wait_for(ws.recv(), WAIT)
        if isinstance(msg, str):
            assert msg == reply, "%r: %r, not %r" % (display, msg, reply)
            return


def raw_upgrade(addr):
    return ws_upgrade_raw(addr, "/api/screen/ws")


async def streaming(sim, addr):
    import websockets

    url = ws_url(addr)
    async with websockets.connect(url, max_size=None) as a:
        sim.expect("Frame thread started")
        await ask(a, 5, "Wrong display value")
        await ask(a, "x", "Wrong display value")
        await ask(a, 0, "Start streaming...")
        await ask(a, 0, "Same screen ignore")
        front = k47screens.decode_frame(0, await next_frame(a))
        assert len(front) == k47screens.FRONT_SIZE
        await ask(a, 1, "Change screen")
        await ask(a, 1, "Same screen ignore")

        loop = asyncio.get_running_loop()

        def frame_of(display):
            async def take():
                # Frames of the other display sent before the change may still be on the way.
                while True:
                    data = await next_frame(a)
                    try:
                        return k47screens.decode_frame(display, data)
                    except AssertionError:
                        continue
            return asyncio.run_coroutine_threadsafe(take(), loop).result(WAIT)

        await loop.run_in_executor(None, lambda: until_matches(sim, lambda: frame_of(1), 1, "streamed back"))
        await ask(a, 0, "Change screen")
        await loop.run_in_executor(None, lambda: until_matches(sim, lambda: frame_of(0), 0, "streamed front"))
        # Four clients, both displays: each gets its own display's frames.
        others = [await websockets.connect(url, max_size=None) for _ in range(3)]
        for i, ws in enumerate(others):
            await ask(ws, i % 2, "Start streaming...")
        sock, head = raw_upgrade(addr)
        assert head.startswith("HTTP/1.1 400 "), head
        n = int(re.search(r"Content-Length: (\d+)", head).group(1))
        body = b""
        while len(body) < n:
            body += sock.recv(n - len(body))
        assert body == b'{"error":"Exceed max clients count"}\n', body
        sock.close()
        started = time.monotonic()
        counts = [0] * 4
        for i, ws in enumerate([a] + others):
            display = 0 if i == 0 else (i - 1) % 2
            for _ in range(3):
                k47screens.decode_frame(display, await next_frame(ws))
                counts[i] += 1
        took = time.monotonic() - started
        for ws in others:
            await ws.close()
    sim.expect("Frame thread stopped")
    print("streaming: replies, frames of both displays matching the panels, a fifth client refused, "
          "four streaming (3 frames each in %.1f s)" % took)
    # A new client starts the frame thread again.
    async with websockets.connect(url, max_size=None) as b:
        sim.expect("Frame thread started")
        await ask(b, 1, "Start streaming...")
        k47screens.decode_frame(1, await next_frame(b))
    sim.expect("Frame thread stopped")
    print("streaming: the frame thread stopped with the last client and started again")


def device_seconds(addr):
    """The device's uptime in whole seconds (its heartbeats run on the device's clock,
    which a loaded host may slow down)."""
    got = curl(["http://%s/api/status/system" % addr])
    d, h, m, s = map(int, re.search(r'"uptime":"(\d+)d (\d+)h (\d+)m (\d+)s"', got).groups())
    return ((d * 24 + h) * 60 + m) * 60 + s


def silent_client(sim, addr):
    """A client that never answers the heartbeat's ping: pinged 10 s after it came, closed
    at the next heartbeat, 10 s later (device time; a second of the uptime's resolution
    and the poll's wait either way)."""
    before = device_seconds(addr)
    sock, head = raw_upgrade(addr)
    after = device_seconds(addr)
    opened = time.monotonic()
    assert head.startswith("HTTP/1.1 101 "), head
    sock.settimeout(40)
    got, pinged, closed = b"", None, None
    while closed is None:
        try:
            chunk = sock.recv(4096)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            closed = time.monotonic() - opened
            break
        got += chunk
        if pinged is None and b"\x89\x00" in got:
            pinged = time.monotonic() - opened
            pinged_at = device_seconds(addr)
    closed_at = device_seconds(addr)
    sock.close()
    assert got == b"\x89\x00", got[:16]
    assert pinged is not None
    # Device seconds from the open to the ping and to the close.
    to_ping, to_close = (pinged_at - after, pinged_at - before + 1), (closed_at - after, closed_at - before + 1)
    assert to_ping[1] >= 10 and to_ping[0] <= 15, to_ping
    assert to_close[1] >= 20 and to_close[0] <= 30, to_close
    sim.expect("did not answer: closed")
    sim.expect("Frame thread stopped")
    print("silent client: pinged after %d-%d s, closed after %d-%d s of device time (%.1f and %.1f s here)"
          % (to_ping + to_close + (pinged, closed)))


async def live_view(sim, base):
    """The web interface shows both panels live; a key clicked in the page moves the timer's
    start screen and the view follows."""
    async with chromium("1000,900") as page:
        await page.call("Page.navigate", url=base + "/")
        await page.until("document.querySelector('#live') && document.querySelector('#live').textContent == 'live'",
                         "both panels live")
        # What the page decoded is what the panels show, and the canvases are drawn.
        loop = asyncio.get_running_loop()

        def shown(name):
            expression = "Array.from(window.k47Live.%s.frame)" % name
            return bytes(asyncio.run_coroutine_threadsafe(page.evaluate(expression), loop).result(WAIT))

        start = await loop.run_in_executor(None, lambda: until_matches(sim, lambda: shown("back"), 1, "page's back"))
        await loop.run_in_executor(None, lambda: until_matches(sim, lambda: shown("front"), 0, "page's front"))
        for canvas in ("front-view", "back-view"):
            lit = await page.evaluate(
                "(() => { const c = document.getElementById('%s'); const d = c.getContext('2d')"
                ".getImageData(0, 0, c.width, c.height).data; let n = 0; for (let i = 0; i < d.length;"
                " i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) n++; return n; })()" % canvas)
            assert lit > 50, (canvas, lit)
        # Down moves the start screen's highlight; the panel and then the page follow.
        await page.evaluate("document.querySelector('button[data-key=\"down\"]').click()")
        await page.until("document.querySelector('#last-key').textContent == 'Sent down.'", "the key sent")
        await loop.run_in_executor(
            None, lambda: until_matches(sim, lambda: shown("back"), 1, "page's back after the key", other_than=start))
        print("live view: both panels shown, the view followed a key clicked in the page")


async def ws_test_tick(addr):
    """One tick of /ws_test: the kernel's timer task wakes the web server with it."""
    import websockets
    async with websockets.connect("ws://%s/ws_test" % addr) as ws:
        tick = await asyncio.wait_for(ws.recv(), WAIT)
        assert tick == "Tick", tick


def main(binary):
    sim = Sim(binary)
    try:
        network = device_web(sim)
        if network is None:
            return
        addr, dev = network
        base = "http://" + addr
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev) == OK
        sim.expect("Starting Zolt")
        brightness(base)
        volume(base)
        play(sim, base)
        single_frames(sim, base)
        asyncio.run(streaming(sim, addr))
        silent_client(sim, addr)
        asyncio.run(live_view(sim, base))
        asyncio.run(ws_test_tick(addr))
        top = cli_session(dev, [("top 0", "\x1b[0J")])
        sim.drain()
        stacks_report(top, sim.seen)
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

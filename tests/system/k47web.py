"""What the web tests and the other tests that reach the device over its network share:
curl from this host or a namespace, bounded waits, the device's address and namespaces once
k47-sim has booted, and a headless Chromium page driven over its
debugging protocol (Debian's Python websockets)."""
import asyncio
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

WAIT = 60.0


def curl(args, netns=None, binary=False, timeout=10):
    """curl's output followed by " <status>"; bytes with `binary`. `timeout`: curl's own
    bound in seconds."""
    cmd = ["curl", "-s", "-m", str(timeout), "-w", " %{http_code}", *args]
    if netns:
        cmd = ["ip", "netns", "exec", netns, *cmd]
    out = subprocess.run(cmd, capture_output=True, timeout=timeout + 20).stdout
    return out if binary else out.decode("utf-8", "replace")


def wait_for(fn, what, timeout=WAIT, pause=0.2):
    """The first true value of `fn()`, asked every `pause` seconds; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = fn()
        if value:
            return value
        time.sleep(pause)
    raise AssertionError("no %s within %.0f s" % (what, timeout))


def device_network(sim, unreached="no rights for network namespaces: nothing to check from outside"):
    """(address from this host, the device's namespace) once k47-sim has made its network;
    None when it runs without namespaces (no rights), after printing `unreached`."""
    line = sim.expect("k47-sim: network:")
    if "host mode" in line:
        print(unreached)
        return None
    m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
    assert m, line
    return m.group(1), "k47s%s-dev" % m.group(2)


def lan_namespace(dev):
    """The namespace of the LAN beside the device's namespace `dev` (its Wi-Fi's network)."""
    assert dev.endswith("-dev"), dev
    return dev[:-len("-dev")] + "-lan"


def device_web(sim):
    """device_network, then a wait for the web server to answer (a fresh device refuses
    this host with 403)."""
    network = device_network(sim)
    if network is not None:
        wait_for(lambda: curl(["http://%s/api/version" % network[0]]).endswith(" 403"), "web server")
    return network


def ws_upgrade_raw(addr, path, rcvbuf=0, timeout=WAIT):
    """A raw socket that has asked for a WebSocket on `path`; (socket, reply head)."""
    sock = socket.socket()
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.settimeout(timeout)
    sock.connect((addr, 80))
    sock.sendall(("GET %s HTTP/1.1\r\nHost: k47\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % path).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        assert chunk, head
        head += chunk
    return sock, head.decode()


class Page:
    """A page of the browser: `call` sends a protocol command and returns its result."""

    def __init__(self, ws):
        self.ws = ws
        self.seq = 0

    async def call(self, method, **params):
        self.seq += 1
        await self.ws.send(json.dumps({"id": self.seq, "method": method, "params": params}))
        while True:
            reply = json.loads(await asyncio.wait_for(self.ws.recv(), WAIT))
            if reply.get("id") == self.seq:
                return reply.get("result", {})

    async def evaluate(self, expression):
        r = await self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r["result"].get("value")

    async def until(self, expression, what):
        """Waits (bounded) for `expression` to be true in the page."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if await self.evaluate(expression):
                return
            await asyncio.sleep(0.2)
        raise AssertionError("the page never showed %s" % what)


@contextlib.asynccontextmanager
async def chromium(size="900,700"):
    """A headless Chromium with a fresh profile; yields its first page."""
    import websockets

    profile = tempfile.mkdtemp(prefix="k47-chromium-")
    proc = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--remote-debugging-port=0", "--user-data-dir=" + profile,
                             "--window-size=" + size, "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1, "browser")
        port = open(port_file).read().split("\n")[0]
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json" % port, timeout=10))
        target = next(t for t in targets if t["type"] == "page")
        async with websockets.connect(target["webSocketDebuggerUrl"], max_size=None) as ws:
            yield Page(ws)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)

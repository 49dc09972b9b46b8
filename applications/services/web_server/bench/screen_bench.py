#!/usr/bin/env python3
"""Screen streaming and file reading on the booted simulated device: frames per second
and bytes per frame of /api/screen/ws with 1, 2 and 4 clients (half of them on each
display when there are several), and the time of /api/storage/read of a 3 MB file
against curl of the same file from `python3 -m http.server` on loopback in the device's
namespace, as a ratio. Usage: screen_bench.py K47_SIM [SECONDS] (root, for the namespaces)."""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
from k47sim import Sim  # noqa: E402
from k47web import device_network  # noqa: E402


def curl(args, netns=None):
    cmd = ["curl", "-s", "-m", "120", "-w", " %{http_code} %{time_total}", *args]
    if netns:
        cmd = ["ip", "netns", "exec", netns, *cmd]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=150).stdout


async def stream(addr, clients, seconds):
    import websockets

    url = "ws://%s/api/screen/ws" % addr
    sockets = [await websockets.connect(url, max_size=None) for _ in range(clients)]
    counts, sizes = [0] * clients, [0] * clients
    for i, ws in enumerate(sockets):
        await ws.send(json.dumps({"display": i % 2}))

    async def take(i, ws, until):
        while time.monotonic() < until:
            try:
                msg = await asyncio.wait_for(ws.recv(), max(until - time.monotonic(), 0.01))
            except asyncio.TimeoutError:
                break
            if isinstance(msg, bytes):
                counts[i] += 1
                sizes[i] += len(msg)

    await asyncio.sleep(1.0)  # the first frames and the replies
    for ws in sockets:
        while True:  # drop what came meanwhile
            try:
                await asyncio.wait_for(ws.recv(), 0.001)
            except asyncio.TimeoutError:
                break
    until = time.monotonic() + seconds
    await asyncio.gather(*(take(i, ws, until) for i, ws in enumerate(sockets)))
    for ws in sockets:
        await ws.close()
    return [(counts[i] / seconds, sizes[i] / max(counts[i], 1), i % 2) for i in range(clients)]


def main(binary, seconds):
    sim = Sim(binary)
    baseline = None
    try:
        network = device_network(sim)
        if network is None:
            raise SystemExit("needs the network namespaces (root)")
        addr, dev = network
        deadline = time.monotonic() + 60
        while not curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], dev).startswith('{"result"'):
            if time.monotonic() > deadline:
                raise SystemExit("web server did not start")
            time.sleep(0.2)
        sim.expect("Starting Zolt")
        for clients in (1, 2, 4):
            rows = asyncio.run(stream(addr, clients, seconds))
            total = sum(r[0] for r in rows)
            per = ", ".join("%s %.1f/s %.0f B" % ("front" if r[2] == 0 else "back", r[0], r[1]) for r in rows)
            print("stream, %d client(s): %5.1f frames/s in all; each: %s" % (clients, total, per))
        with tempfile.TemporaryDirectory(prefix="k47-bench-") as tmp:
            path = os.path.join(tmp, "big.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(3 * 1024 * 1024))
            got = curl(["-o", "/dev/null", "-X", "POST", "--data-binary", "@" + path,
                        "http://%s/api/storage/write?path=/ext/bench.bin" % addr])
            assert got.split()[0] == "200", got
            baseline = subprocess.Popen(["ip", "netns", "exec", dev, sys.executable, "-m", "http.server", "8080",
                                         "--bind", "127.0.0.1", "--directory", tmp],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while curl(["-o", "/dev/null", "http://127.0.0.1:8080/big.bin"], dev).split()[0] != "200":
                if time.monotonic() > deadline:
                    raise SystemExit("http.server did not start")
                time.sleep(0.2)
            device, plain = [], []
            for _ in range(3):
                device.append(float(curl(["-o", "/dev/null", "http://127.0.0.1/api/storage/read?path=/ext/bench.bin"],
                                         dev).split()[1]))
                plain.append(float(curl(["-o", "/dev/null", "http://127.0.0.1:8080/big.bin"], dev).split()[1]))
            d, p = min(device), min(plain)
            print("storage/read of 3 MB: %.3f s (%.1f MB/s); http.server: %.3f s (%.1f MB/s); ratio %.1f"
                  % (d, 3 / d, p, 3 / p, d / p))
        curl(["-X", "DELETE", "http://127.0.0.1/api/storage/remove?path=/ext/bench.bin"], dev)
    finally:
        if baseline:
            baseline.terminate()
            baseline.wait(timeout=10)
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 5.0)

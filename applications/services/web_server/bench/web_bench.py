#!/usr/bin/env python3
"""Requests per second and 99th-percentile latency of the booted simulated device on
/api/version, /api/status/system and the web interface's /index.html (wrk, 4 threads x 50
keep-alive connections), against the peer web_peer_server.c: a minimal epoll server in the
device's namespace, on its address, sending byte for byte the replies the device sent.
Device and peer run alternately, ROUNDS times each; the medians and their ratios are printed,
and the CPU time each side spent per request (the device: launcher and firmware process).
K47_BENCH_CPUS=0,1 pins both servers to those cores (the device: the launcher and the firmware process it runs),
and the client wrk to the other cores (K47_BENCH_CLIENT_CPUS=2,3 to those).
Usage: web_bench.py K47_SIM PEER_SERVER [SECONDS] [ROUNDS]"""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, __file__.rsplit("/applications/", 1)[0] + "/tests/system")
from k47sim import Sim  # noqa: E402
from k47web import curl, device_web, wait_for  # noqa: E402

PATHS = ["/api/version", "/api/status/system", "/index.html"]
PEER_PORT = 8080


def cpu_ticks(pids):
    """User and system clock ticks the processes have used so far."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total


def cpu_list(text):
    """The CPU numbers of a list such as "0,1" or "4-7"."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def client_cpus():
    """Where wrk runs: K47_BENCH_CLIENT_CPUS, else, with the servers pinned, the cores they
    were not pinned to, so that the client never takes the servers' time."""
    if os.environ.get("K47_BENCH_CLIENT_CPUS"):
        return os.environ["K47_BENCH_CLIENT_CPUS"]
    if not os.environ.get("K47_BENCH_CPUS"):
        return ""
    rest = sorted(os.sched_getaffinity(0) - cpu_list(os.environ["K47_BENCH_CPUS"]))
    return ",".join(str(c) for c in rest)


def load(url, seconds, pids):
    """Requests per second, p99 in ms, not-2xx/3xx count, socket errors and the CPU time
    the processes `pids` spent per request (microseconds)."""
    before = cpu_ticks(pids)
    cpus = client_cpus()
    client = ["taskset", "-c", cpus] if cpus else []
    out = subprocess.run(client + ["wrk", "-t", "4", "-c", "50", "-d", "%ds" % seconds, "--latency", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    used = (cpu_ticks(pids) - before) / os.sysconf("SC_CLK_TCK")
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)", out, re.M)
    ms = float(p99.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    return rps, ms, int(bad.group(1)) if bad else 0, errors.group(0) if errors else "", used * 1e6 / max(requests, 1)


def raw_reply(addr, port, path):
    """The whole reply (head and body) to the request wrk sends."""
    with socket.create_connection((addr, port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, addr, port)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise SystemExit("no reply head for " + path)
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                raise SystemExit("short reply for " + path)
            body += chunk
        if not head.startswith(b"HTTP/1.1 200"):
            raise SystemExit("%s: %s" % (path, head.split(b"\r\n")[0].decode()))
        return head + b"\r\n\r\n" + body


def process_tree(pid):
    """pid and all its descendants (k47-sim runs the firmware as a child process)."""
    pids = [pid]
    for p in pids:
        for task in os.listdir("/proc/%d/task" % p):
            try:
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    pids += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return pids


def pin(pid):
    """Every thread of pid and of its descendants on K47_BENCH_CPUS."""
    cpus = os.environ.get("K47_BENCH_CPUS")
    if cpus:
        for p in process_tree(pid):
            subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(p)], capture_output=True, check=True)


def main(binary, peer_binary, seconds, rounds):
    sim = Sim(binary)
    peer = None
    work = tempfile.mkdtemp(prefix="k47-web-bench-")
    try:
        network = device_web(sim)
        if network is None:
            raise SystemExit("needs the network namespaces (root)")
        addr, dev = network
        if not curl(["-X", "POST", "http://127.0.0.1/api/access?mode=enabled"], netns=dev).endswith(" 200"):
            raise SystemExit("the device refused to open its API")
        replies = {}
        for path in PATHS:
            wait_for(lambda: curl(["-o", "/dev/null", "http://%s%s" % (addr, path)]).endswith(" 200"), "answer on " + path)
            replies[path] = raw_reply(addr, 80, path)
        args = []
        for i, path in enumerate(PATHS):
            name = os.path.join(work, "reply%d" % i)
            with open(name, "wb") as f:
                f.write(replies[path])
            args += [path, name]
        peer = subprocess.Popen(["ip", "netns", "exec", dev, peer_binary, "0.0.0.0", str(PEER_PORT), *args],
                                stdout=subprocess.PIPE)
        if peer.stdout.readline().strip() != b"listening":
            raise SystemExit("the peer server did not start: " + peer_binary)
        # The peer must send what the device sent, byte for byte: head and body, whole.
        for path in PATHS:
            got = raw_reply(addr, PEER_PORT, path)
            if got != replies[path]:
                at = next((i for i, (x, y) in enumerate(zip(got, replies[path])) if x != y),
                          min(len(got), len(replies[path])))
                raise SystemExit("the peer's reply differs on %s from byte %d (%d bytes, the device's %d)"
                                 % (path, at, len(got), len(replies[path])))
        pin(sim.proc.pid)
        pin(peer.pid)
        print("host load (1, 5, 15 min): %.2f %.2f %.2f" % os.getloadavg())
        # CPU time per request: what a loaded host leaves steadier than the rates.
        print("%-20s %12s %12s %6s %10s %10s %6s %9s %9s" % ("path", "device r/s", "peer r/s", "ratio", "device p99",
                                                            "peer p99", "ratio", "dev us/r", "peer us/r"))
        dev_pids, peer_pids = process_tree(sim.proc.pid), process_tree(peer.pid)
        for path in PATHS:
            dev_runs, peer_runs = [], []
            for _ in range(rounds):
                dev_runs.append(load("http://%s%s" % (addr, path), seconds, dev_pids))
                peer_runs.append(load("http://%s:%d%s" % (addr, PEER_PORT, path), seconds, peer_pids))
            d_rps = statistics.median(r[0] for r in dev_runs)
            p_rps = statistics.median(r[0] for r in peer_runs)
            d_p99 = statistics.median(r[1] for r in dev_runs)
            p_p99 = statistics.median(r[1] for r in peer_runs)
            d_cpu = statistics.median(r[4] for r in dev_runs)
            p_cpu = statistics.median(r[4] for r in peer_runs)
            print("%-20s %12.0f %12.0f %6.2f %8.2fms %8.2fms %6.2f %9.1f %9.1f" % (
                path, d_rps, p_rps, d_rps / p_rps, d_p99, p_p99, d_p99 / p_p99, d_cpu, p_cpu))
            bad = sum(r[2] for r in dev_runs)
            errors = [r[3] for r in dev_runs if r[3]]
            if bad or errors:
                print("  device: %d not 2xx/3xx; %s" % (bad, "; ".join(errors)))
        sys.stdout.flush()
    finally:
        if peer:
            peer.terminate()
            peer.wait(timeout=10)
        sim.power_off()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10,
         int(sys.argv[4]) if len(sys.argv) > 4 else 3)

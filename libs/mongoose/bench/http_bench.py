#!/usr/bin/env python3
"""Requests per second and 99th-percentile latency of GET /api/version on the
booted simulated device, 50 concurrent keep-alive clients (wrk), against
a minimal server on Python's http.server giving the same reply over the same
path (it runs in the device's namespace, on its address). Prints both and
their ratio. Usage: http_bench.py K47_SIM [SECONDS]"""
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, __file__.rsplit("/libs/", 1)[0] + "/tests/system")
from k47sim import Sim  # noqa: E402

BODY = '{"api_semver":"0.0.0"}\n'
BASELINE = r'''
import http.server, socketserver
BODY = %r.encode()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128
S(("0.0.0.0", 8080), H).serve_forever()
''' % BODY


def load(url, seconds):
    out = subprocess.run(["wrk", "-t", "2", "-c", "50", "-d", "%ds" % seconds, "--latency", url], capture_output=True,
                         text=True, timeout=seconds + 60).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)", out, re.M)
    ms = float(p99.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    return rps, ms, int(errors.group(1)) if errors else 0


def wait_ok(url):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if urllib.request.urlopen(url, timeout=2).status == 200:
                return
        except Exception:
            time.sleep(0.2)
    raise SystemExit("no answer from " + url)


def main(binary, seconds):
    sim = Sim(binary)
    baseline = None
    try:
        line = sim.expect("k47-sim: network:")
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        if not m:
            raise SystemExit("needs the network namespaces (root)")
        addr, dev = m.group(1), "k47s%s-dev" % m.group(2)
        deadline = time.monotonic() + 60
        while subprocess.run(["ip", "netns", "exec", dev, "curl", "-s", "-m", "5", "-X", "POST",
                              "http://127.0.0.1/api/access?mode=enabled"], capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise SystemExit("web server did not start")
            time.sleep(0.2)
        wait_ok("http://%s/api/version" % addr)
        device = load("http://%s/api/version" % addr, seconds)
        baseline = subprocess.Popen(["ip", "netns", "exec", dev, sys.executable, "-c", BASELINE])
        wait_ok("http://%s:8080/api/version" % addr)
        base = load("http://%s:8080/api/version" % addr, seconds)
        print("device:   %8.0f requests/s, 99%% within %6.2f ms, %d not 200" % device)
        print("baseline: %8.0f requests/s, 99%% within %6.2f ms, %d not 200 (Python http.server)" % base)
        print("ratio:    %.2f of the baseline's rate, %.2f of its 99th-percentile latency"
              % (device[0] / base[0], device[1] / base[1]))
    finally:
        if baseline:
            baseline.terminate()
        sim.power_off()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10)

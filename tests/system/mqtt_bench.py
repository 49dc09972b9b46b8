#!/usr/bin/env python3
"""The cloud bridge's figures on k47-sim --broker, from the LAN namespace:
- round trip of a QoS 2 api/version request through the broker and the device, one at a
  time (p50, p99 over --count requests), against the broker's round trip alone (the same
  payload published by mosquitto_pub to a topic mosquitto_sub follows), and their ratio;
- a burst of --count QoS 2 requests sent at once: each answered exactly once (the version,
  (the version; "Too many requests" counted apart), and the device's free heap
  (the command line's "free") before the burst and once the answers are in.
Usage: mqtt_bench.py <k47-sim> [--count N]"""
import json
import os
import re
import select
import subprocess
import sys
import time

from k47sim import Sim
from mqtt_test import WAIT, Device, read, wait_for

FREE_CLIENT = r"""
import socket, sys, time
s = socket.create_connection(("127.0.0.1", 23), timeout=30)
data = b""
def until(text):
    global data
    deadline = time.monotonic() + 30
    while text not in data:
        if time.monotonic() > deadline:
            sys.exit("no %r in %r" % (text, data))
        data += s.recv(4096)
until(b">: ")
s.sendall(b"free\r")
until(b"Maximum pool block")
sys.stdout.write(data.decode("utf-8", "replace"))
s.sendall(b"exit\r")
"""


def free_heap(dev):
    r = subprocess.run(["ip", "netns", "exec", dev, sys.executable, "-c", FREE_CLIENT], capture_output=True,
                       text=True, timeout=60)
    m = re.search(r"Free heap size: (\d+)", r.stdout)
    assert m, r.stdout + r.stderr
    return int(m.group(1))


class Pipe:
    """A persistent mosquitto_pub -l (one message a line written) and mosquitto_sub on
    `answer` (one line a message, the payload in hex), in the LAN namespace."""

    def __init__(self, lan, broker_log, request, answer, name):
        before = read(broker_log).count("Sending SUBACK to %s\n" % name)
        self.sub = subprocess.Popen(["ip", "netns", "exec", lan, "mosquitto_sub", "-h", "127.0.0.1", "-i", name,
                                     "-q", "2", "-F", "%x", "-t", answer], stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, bufsize=0)  # unbuffered: select sees each line
        wait_for(lambda: read(broker_log).count("Sending SUBACK to %s\n" % name) > before, "subscriber " + name)
        self.pub = subprocess.Popen(["ip", "netns", "exec", lan, "mosquitto_pub", "-h", "127.0.0.1", "-q", "2",
                                     "-t", request, "-l"], stdin=subprocess.PIPE)

    def send(self, payload, n=1):
        self.pub.stdin.write((payload + "\n").encode() * n)
        self.pub.stdin.flush()

    def answer(self):
        line = self.sub.stdout.readline()
        assert line, "subscriber ended"
        return bytes.fromhex(line.decode().strip()).decode("utf-8", "replace")

    def close(self):
        self.pub.stdin.close()
        self.pub.wait(timeout=30)
        self.sub.terminate()
        self.sub.wait(timeout=30)


def round_trips(pipe, payload, count):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        pipe.send(payload)
        pipe.answer()
        times.append(time.perf_counter() - started)
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, (len(times) * 99) // 100)]


def main(binary, count):
    sim = Sim(binary, state_dir=os.environ.get("K47_BENCH_STATE"), args=["--broker"])
    pipes = []
    try:
        d = Device(sim)
        if d.host_mode:
            print("no rights for network namespaces: no Wi-Fi LAN for the broker, nothing measured")
            return
        payload = "{}"  # a line for mosquitto_pub -l; the version route reads no body
        echo = Pipe(d.lan, d.broker_log, "bench/echo", "bench/echo", "k47-bench-echo")
        pipes.append(echo)
        bridge = Pipe(d.lan, d.broker_log, "api/version/get/request", "api/version/get/response", "k47-bench")
        pipes.append(bridge)
        bridge.send(payload)
        assert json.loads(bridge.answer()) == d.version  # warm: the first request

        b50, b99 = round_trips(echo, payload, count)
        d50, d99 = round_trips(bridge, payload, count)
        print("QoS 2 round trip over %d requests, broker alone: p50 %.2f ms, p99 %.2f ms" % (count, b50 * 1e3,
                                                                                            b99 * 1e3))
        print("QoS 2 round trip over %d requests, through the device: p50 %.2f ms, p99 %.2f ms" %
              (count, d50 * 1e3, d99 * 1e3))
        print("ratio device / broker alone: p50 %.1f, p99 %.1f" % (d50 / b50, d99 / b99))

        heap_before = free_heap(d.dev)
        # Answers until every request has one, or none has come for 10 s.
        answers = []
        started = time.monotonic()
        bridge.send(payload, count)
        last = time.monotonic()
        while len(answers) < count and time.monotonic() - last < 10.0:
            if select.select([bridge.sub.stdout], [], [], 0.5)[0]:
                answers.append(bridge.answer())
                last = time.monotonic()
        took = last - started
        versions = sum(1 for a in answers if a.strip() == json.dumps(d.version, separators=(",", ":")))
        refused = sum(1 for a in answers if a.strip() == '{"error":"Too many requests"}')
        assert versions + refused == len(answers), set(answers)
        # The requests' loopback connections close a moment after their answers.
        # The requests' loopback connections close a moment after their answers.
        deadline = time.monotonic() + 20
        heap_after = free_heap(d.dev)
        while heap_after < heap_before and time.monotonic() < deadline:
            time.sleep(0.5)
            heap_after = free_heap(d.dev)
        # No answer beyond one a request within a second more.
        extra = select.select([bridge.sub.stdout], [], [], 1.0)[0]
        print("burst of %d QoS 2 requests: %d answers in %.2f s (%d the version, %d \"Too many requests\"), "
              "%s more; free heap %d before, %d after" %
              (count, len(answers), took, versions, refused, "some" if extra else "none", heap_before, heap_after))
        assert not extra, "answers beyond one a request"
        assert len(answers) == count, "%d of %d requests answered" % (len(answers), count)
    except BaseException:
        while not sim.lines.empty():
            line = sim.lines.get()
            if line is not None and ("MqttClient" in line or "Mongoose" in line or "Web" in line):
                print(line)
        print("broker:\n" + "\n".join(read(sim.path("broker/mosquitto.log")).splitlines()[-30:]))
        raise
    finally:
        for p in pipes:
            p.close()
        sim.close()


if __name__ == "__main__":
    n = 1000
    if "--count" in sys.argv:
        n = int(sys.argv[sys.argv.index("--count") + 1])
    main(sys.argv[1], n)

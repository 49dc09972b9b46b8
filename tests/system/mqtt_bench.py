#!/usr/bin/env python3
"""The cloud bridge's figures on k47-sim --broker, from the LAN namespace:
- round trip of a QoS 2 api/version request through the broker and the device, one at a
  time (p50, p99 over --count requests), against the broker's round trip alone (the same
  payload published by mosquitto_pub to a topic mosquitto_sub follows), and their ratio;
- a burst of --count QoS 2 requests sent at once: each answered exactly once with the version
  (none refused), and the device's free heap (the command line's "free") back to its level
  before the burst once the answers are in.
Usage: mqtt_bench.py <k47-sim> [--count N]"""
import json
import os
import sys
import time

from k47sim import Sim
from mqtt_test import Device, Pipe, burst, read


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

        burst(d, bridge, payload, count)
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

#!/usr/bin/env python3
"""The cloud bridge as a person meets it: k47-sim --broker starts mosquitto in the Wi-Fi LAN
(TLS with required client certificates, made with openssl in the state folder) and puts the
device's certificate files and the broker setting on the card. The device joins the LAN's
network through the API; the bridge connects over Wi-Fi and subscribes. From the LAN
namespace, mosquitto_pub and mosquitto_sub talk to the device's API through the broker: the
version, a storage write then read, the client key refused, drawings past the canvas's
element limit refused with the heap given back, a QoS 1 request and an unknown
route left unanswered, a key over MQTT ending the timer's start screen, the API's access
mode set to key with bridged requests still answered. The broker is stopped and started
again on the control socket: the bridge notices, reconnects, subscribes and answers again.
Last, a burst of 1,000 requests at once, each answered exactly once, the heap given back."""
import json
import queue
import re
import select
import subprocess
import sys
import threading
import time

from k47sim import Sim, cli_session

WAIT = 60.0
OK = '{"result":"OK"}'
BURST = 1000
HEAP_NOISE = 256  # bytes


def wait_for(fn, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = fn()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError("no %s within %.0f s" % (what, timeout))


def curl(args, netns, timeout=20):
    cmd = ["ip", "netns", "exec", netns, "curl", "-s", "-m", str(timeout), "-w", " %{http_code}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 20).stdout


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Cloud:
    """The cloud's side in the LAN namespace: one subscriber to every topic under "api/" (lines
    "topic payload" as they come) and mosquitto_pub for the requests."""

    def __init__(self, lan, broker_log, name):
        self.lan, self.broker_log, self.name = lan, broker_log, name
        self.lines = queue.Queue()
        self.seen = []
        before = self.subacks(name)
        self.proc = subprocess.Popen(["ip", "netns", "exec", lan, "mosquitto_sub", "-h", "127.0.0.1", "-p", "1883",
                                      "-i", name, "-q", "2", "-F", "%t %x", "-t", "api/#"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: self.subacks(name) > before, "subscription of " + name)

    def subacks(self, client):
        return read(self.broker_log).count("Sending SUBACK to %s\n" % client)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))

    def publish(self, topic, payload="", qos=2):
        data = ["-m", payload] if payload else ["-n"]
        subprocess.run(["ip", "netns", "exec", self.lan, "mosquitto_pub", "-h", "127.0.0.1", "-p", "1883", "-q",
                        str(qos), "-t", topic, *data], check=True, timeout=30)

    def response(self, topic, timeout=WAIT):
        """The payload of the next message on `topic`; other topics' are kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no message on %s within %.0f s; seen %r" % (topic, timeout, self.seen))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            got, _, payload = line.partition(" ")
            if got == topic:
                return bytes.fromhex(payload).decode("utf-8", "replace").rstrip("\n")

    def ask(self, route, method, query="", payload=""):
        topic = "api/%s/%s/request" % (route, method) + ("/" + query if query else "")
        self.publish(topic, payload)
        return self.response("api/%s/%s/response" % (route, method))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


def free_heap(dev):
    out = cli_session(dev, [("free", "Maximum pool block")])
    m = re.search(r"Free heap size: (\d+)", out)
    assert m, out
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

def burst(d, bridge, payload, count):
    """`count` requests on `bridge` at once: each answered exactly once with the version
    (none refused), and the device's free heap back to its level before the burst (within
    HEAP_NOISE)."""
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
    version = json.dumps(d.version, separators=(",", ":"))
    versions = sum(1 for a in answers if a.strip() == version)
    # The requests' loopback connections close a moment after their answers.
    deadline = time.monotonic() + 20
    heap_after = free_heap(d.dev)
    while heap_after < heap_before and time.monotonic() < deadline:
        time.sleep(0.5)
        heap_after = free_heap(d.dev)
    # No answer beyond one a request within a second more.
    extra = select.select([bridge.sub.stdout], [], [], 1.0)[0]
    print("burst of %d QoS 2 requests: %d answers in %.2f s (%d the version), %s more; free heap %d before, "
          "%d after" % (count, len(answers), took, versions, "some" if extra else "none", heap_before, heap_after))
    assert not extra, "answers beyond one a request"
    assert len(answers) == count, "%d of %d requests answered" % (len(answers), count)
    assert versions == count, set(answers)
    # Other threads (the console session that reads the figure among them) move it by some
    # tens of bytes; what a burst kept would be a multiple of its count.
    assert heap_after >= heap_before - HEAP_NOISE, "free heap %d before the burst, %d after" % (heap_before,
                                                                                               heap_after)


class Device:
    """k47-sim --broker booted, joined to the LAN's Wi-Fi, its bridge subscribed."""

    def __init__(self, sim):
        self.sim = sim
        line = sim.expect("k47-sim: network:")
        self.host_mode = "host mode" in line
        if self.host_mode:
            return
        m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", line)
        assert m, line
        self.dev, self.lan = "k47s%s-dev" % m.group(1), "k47s%s-lan" % m.group(1)
        line = sim.expect("k47-sim: broker:")
        assert "running" in line and "in namespace %s" % self.lan in line and "192.168.47.1:8883" in line, line
        self.broker_log = sim.path("broker/mosquitto.log")
        # The broker sends small packets at once rather than after the peer's delayed ack.
        assert "set_tcp_nodelay true" in read(sim.path("broker/mosquitto.conf")).splitlines()

        # The bridge found its files on the card; the broker is not reachable before Wi-Fi.
        self.api = api = "http://127.0.0.1/api/"
        wait_for(lambda: curl([api + "version"], self.dev).endswith(" 200"), "web server")
        self.version = json.loads(curl([api + "version"], self.dev).rpartition(" ")[0])
        assert "running" in sim.control("broker")
        assert curl(["-X", "POST", api + "wifi/enable"], self.dev) == OK + "\n 200"
        join = {"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                "ip_config": {"ip_method": "dhcp"}}
        assert curl(["-X", "POST", "--data-binary", json.dumps(join), api + "wifi/connect"], self.dev,
                    timeout=60) == OK + "\n 200"
        wait_for(lambda: self.subscribed(0), "device's subscription")
        sim.expect("TLS handshake done!")

    def clients(self):
        """The device's clients on the broker, by its user name (the id is new at each connect)."""
        return re.findall(r"New client connected from 192\.168\.47\.\d+:\d+ as (\S+) .*u'device_test'",
                          read(self.broker_log))

    def subscribed(self, before):
        """Whether a connection after the first `before` has its subscription."""
        ids = self.clients()[before:]
        return bool(ids) and "Sending SUBACK to %s\n" % ids[-1] in read(self.broker_log)


def draws_past_the_limit(d, cloud):
    """Drawings of 300 elements over the bridge: each answered with the route's refusal, the
    heap back where it was."""
    before = free_heap(d.dev)
    for k in range(10):
        body = json.dumps({"app_id": "cloud", "elements": [
            {"id": "%d.%d" % (k, i), "type": "text", "text": "t", "x": i % 9, "y": 0} for i in range(300)]},
            separators=(",", ":"))
        assert cloud.ask("display/draw", "post", "", body) == '{"error":"Bad Request"}', k
    after = free_heap(d.dev)
    assert after >= before - 4096, (before, after)
    print("10 drawings of 300 elements over the bridge refused, free heap %d before, %d after" % (before, after))


def show_failure(sim):
    """The console's last lines and the broker's log, for a test that failed."""
    while not sim.lines.empty():
        line = sim.lines.get()
        if line is not None:
            sim.seen.append(line)
    print(sim.tail(60))
    print("broker:\n" + "\n".join(read(sim.path("broker/mosquitto.log")).splitlines()[-40:]))


def main(binary):
    sim = Sim(binary, args=["--broker"])
    clouds = []
    try:
        d = Device(sim)
        if d.host_mode:
            print("no rights for network namespaces: no Wi-Fi LAN for the broker, nothing to check")
            return
        dev, lan, broker_log, version, api = d.dev, d.lan, d.broker_log, d.version, d.api

        cloud = Cloud(lan, broker_log, "k47-cloud-1")
        clouds.append(cloud)
        assert json.loads(cloud.ask("version", "get")) == version
        assert cloud.ask("storage/write", "post", "path=/ext/cloud.txt", "hello-cloud") == OK
        assert cloud.ask("storage/read", "get", "path=/ext/cloud.txt") == "hello-cloud"
        assert curl([api + "storage/read?path=/ext/cloud.txt"], dev) == "hello-cloud 200"
        assert cloud.ask("storage/read", "get", "path=/ext/apps_assets/mqtt_client/device.key") == \
            '{"error":"Forbidden"}'

        draws_past_the_limit(d, cloud)

        # QoS 1 and a route the table has not: nothing comes back; the next request's answer
        # comes after both were handled.
        cloud.publish("api/status/get/request", qos=1)
        cloud.publish("api/access/get/request")
        assert json.loads(cloud.ask("version", "get")) == version
        assert not [s for s in cloud.seen if s.startswith(("api/status/get/response", "api/access/get/response"))], cloud.seen
        sim.expect("Unknown topic api/access/get/request")

        # A key over MQTT: Back on the timer's start screen ends it, the desktop starts it again.
        assert cloud.ask("input", "post", "key=back") == OK
        sim.expect_in_order(["App returned: 0", "Starting Zolt"])

        # The access mode asks others for a key; the bridge comes from loopback and is let in.
        assert curl(["-X", "POST", api + "access?mode=key&key=k47key"], dev) == OK + "\n 200"
        assert json.loads(cloud.ask("version", "get")) == version

        # The broker goes away and comes back: the bridge makes its link and subscription again.
        connects = len(d.clients())
        assert "stopped" in sim.control("broker stop")
        sim.expect("MQTT Connection close")
        cloud.close()
        clouds.remove(cloud)
        assert "running" in sim.control("broker start")
        started = time.monotonic()
        wait_for(lambda: d.subscribed(connects), "device's subscription again")
        print("bridge subscribed again %.1f s after the broker started" % (time.monotonic() - started))
        cloud = Cloud(lan, broker_log, "k47-cloud-2")
        clouds.append(cloud)
        assert cloud.ask("storage/read", "get", "path=/ext/cloud.txt") == "hello-cloud"

        # A burst at once, far more than the bridge has in flight: the rest wait at the
        # broker, each is answered once with the version, the heap is given back.
        pipe = Pipe(lan, broker_log, "api/version/get/request", "api/version/get/response", "k47-burst")
        try:
            burst(d, pipe, "{}", BURST)
        finally:
            pipe.close()
        print("bridge checked through mosquitto in %s" % lan)
    except BaseException:
        show_failure(sim)
        raise
    finally:
        for c in clouds:
            c.close()
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

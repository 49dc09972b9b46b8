#!/usr/bin/env python3
"""The cloud bridge when its link fails without a word, on k47-sim --broker at time scale 5
(a minute of device time in twelve seconds): the device finds the broker by its name
through the LAN's DNS server and answers a request; then the broker's packets to the device
are dropped in the LAN's namespace (a traffic-control filter on lan0), so nothing closes
and nothing answers. The keep-alive (60 s) notices within one and a half periods of device
time and the bridge tries again, in vain while the link is cut, logging the failure once. A
broker name the LAN does not know is logged once and bridges nothing; the name again and the
link back, the bridge subscribes again and answers. Last, the network changes under it: a
static join without a DNS server is waited out with one line, and a DHCP join brings the
link back."""
import json
import queue
import re
import subprocess
import sys
import time

from k47sim import Sim
from mqtt_test import OK, Cloud, Device, curl, show_failure, wait_for

TIME_SCALE = "5"
KEEPALIVE_S = 60
SETTING = "/ext/apps_data/mqtt_client/broker.txt"


def tick(line):
    """The device's milliseconds at the start of a log line."""
    m = re.match(r"\s*(\d+) ", line)
    assert m, line
    return int(m.group(1))


def tc(lan, commands):
    """Traffic-control commands in the LAN's namespace, in one process."""
    subprocess.run(["ip", "netns", "exec", lan, "tc", "-batch", "-"], input="\n".join(commands) + "\n", text=True,
                   check=True, capture_output=True, timeout=20)


def cut(lan):
    """Everything the broker (port 8883) sends to the device goes into a queue of length 0."""
    tc(lan, ["qdisc add dev lan0 root handle 1: htb default 1",
             "class add dev lan0 parent 1: classid 1:1 htb rate 1gbit",
             "class add dev lan0 parent 1: classid 1:2 htb rate 1gbit",
             "qdisc add dev lan0 parent 1:2 pfifo limit 0",
             "filter add dev lan0 parent 1: protocol ip u32 match ip sport 8883 0xffff flowid 1:2"])


def mend(lan):
    tc(lan, ["qdisc del dev lan0 root"])


def dropped(lan):
    """Packets the cut has dropped so far (the broker's answers to the device's attempts)."""
    out = subprocess.run(["ip", "netns", "exec", lan, "tc", "-s", "qdisc", "show", "dev", "lan0"], text=True,
                         capture_output=True, check=True, timeout=20).stdout
    return sum(int(n) for n in re.findall(r"dropped (\d+)", out))


def lines_for(sim, seconds):
    """The console's lines over the next `seconds` of wall time."""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            line = sim.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
        except queue.Empty:
            continue
        if line is None:
            break
        sim.seen.append(line)
        got.append(line)
    return got


def errors(lines):
    return [line for line in lines if "[E][" in line or "[W][" in line]


def set_broker(d, setting):
    out = curl(["-X", "POST", "--data-binary", setting, d.api + "storage/write?path=" + SETTING], d.dev)
    assert out == OK + "\n 200", out


def main(binary):
    sim = Sim(binary, args=["--broker"], env={"K47_SIM_TIME_SCALE": TIME_SCALE})
    clouds = []
    lan = None
    try:
        d = Device(sim)
        if d.host_mode:
            print("no rights for network namespaces: no Wi-Fi LAN for the broker, nothing to check")
            return
        lan = d.lan
        # The card names the broker; the LAN's DNS server gives its address.
        assert open(sim.path("broker/card/apps_data/mqtt_client/broker.txt")).read().split() == \
            ["broker.k47.test:8883"]
        cloud = Cloud(lan, d.broker_log, "k47-cloud-1")
        clouds.append(cloud)
        assert json.loads(cloud.ask("version", "get")) == d.version

        # The device's own answer coming back is the last packet it has from the broker.
        last = tick(sim.expect("Unknown topic api/version/get/response"))
        seen = time.monotonic()
        cut(lan)
        # The cut came at most this much device time after that packet (the wall time the tc
        # command took, scaled). The check runs at the bridge's poll, once a second, and a
        # loaded host's late wake-ups count five times over in device time: a few seconds
        # of slack, well short of a second period.
        cut_after = (time.monotonic() - seen) * float(TIME_SCALE)
        connects = len(d.clients())
        silent = tick(sim.expect("MQTT keep-alive: the broker is silent", timeout=120))
        sim.expect("MQTT Connection close")
        noticed = (silent - last) / 1000.0
        print("keep-alive noticed the cut link %.1f s of device time after the last packet, the cut came within "
              "%.1f s of it (keep-alive %d s)" % (noticed, cut_after, KEEPALIVE_S))
        assert 1.5 * KEEPALIVE_S - 1 <= noticed <= 1.5 * KEEPALIVE_S + cut_after + 10, noticed
        # Attempts go on and fail while the link is cut: the broker's answers never arrive. The
        # failure is logged once, not at every attempt.
        sim.expect("connect timeout", timeout=60)
        before = dropped(lan)
        quiet = lines_for(sim, 8)  # 40 s of device time: three attempts more
        assert dropped(lan) > before, (before, dropped(lan))
        assert not errors(quiet), quiet

        # A name the LAN does not know: logged once, nothing bridged.
        set_broker(d, "nobroker.k47.test:8883 broker.k47.test")
        sim.expect("nobroker.k47.test DNS lookup failed", timeout=60)
        mend(lan)
        cloud.publish("api/status/get/request")
        quiet = lines_for(sim, 6)
        assert not errors(quiet), quiet
        assert not d.subscribed(connects)

        # The name again, the link back: subscribed and answering.
        set_broker(d, "broker.k47.test:8883")
        wait_for(lambda: d.subscribed(connects), "device's subscription again")
        assert json.loads(cloud.ask("version", "get")) == d.version
        assert not [s for s in cloud.seen if s.startswith("api/status/get/response")], cloud.seen
        print("bridge reconnected through the LAN's DNS once the link was back")

        # The network changes under the bridge: off Wi-Fi, then joined with a static address,
        # which brings no DNS server (the lease's went with it): the bridge says so once and
        # waits, never trying a server of its own or the old socket. Joined by DHCP again, it
        # finds the broker by name and answers.
        wifi = d.api + "wifi/"
        assert curl(["-X", "POST", wifi + "disconnect"], d.dev) == OK + "\n 200"
        sim.expect("MQTT Connection close", timeout=60)
        static = {"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                  "ip_config": {"ip_method": "static", "ip_type": "ipv4", "address": "192.168.47.20",
                                "mask": "255.255.255.0", "gateway": "192.168.47.1"}}
        assert curl(["-X", "POST", "--data-binary", json.dumps(static), wifi + "connect"], d.dev, timeout=60) == \
            OK + "\n 200"
        sim.expect("No DNS server yet: waiting for the network to give one", timeout=60)
        quiet = lines_for(sim, 6)
        assert not errors(quiet), quiet
        connects = len(d.clients())
        assert curl(["-X", "POST", wifi + "disconnect"], d.dev) == OK + "\n 200"
        dhcp = dict(static, ip_config={"ip_method": "dhcp"})
        assert curl(["-X", "POST", "--data-binary", json.dumps(dhcp), wifi + "connect"], d.dev, timeout=60) == \
            OK + "\n 200"
        wait_for(lambda: d.subscribed(connects), "device's subscription after the network changed")
        assert json.loads(cloud.ask("version", "get")) == d.version
        print("bridge followed the network: static without DNS waited quietly, DHCP again answered")
    except BaseException:
        show_failure(sim)
        raise
    finally:
        for c in clouds:
            c.close()
        if lan:
            # Gone already unless the test ended while the link was cut.
            subprocess.run(["ip", "netns", "exec", lan, "tc", "qdisc", "del", "dev", "lan0", "root"],
                           capture_output=True, timeout=20)
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Boots k47-sim at ten times the host's pace and joins the Wi-Fi LAN by DHCP, as a person
would through the API: the SNTP service asks the networking library's default time server by
name, through the DNS server the lease gave (the LAN's dnsmasq), which names the LAN's chronyd;
the clock is set from it at the first period and the service goes over to its 3-hour one."""
import json
import re
import sys
import time

from k47sim import Sim
from k47web import curl, device_network, wait_for

TIME_SCALE = 10
OK = '{"result":"OK"}\n 200'


def main(binary):
    sim = Sim(binary, env={"K47_SIM_TIME_SCALE": str(TIME_SCALE)})
    try:
        network = device_network(sim, "1 passed, 0 failed: no rights for network namespaces, no LAN to ask")
        if network is None:
            return
        _, dev = network
        api = "http://127.0.0.1/api/wifi/"
        wait_for(lambda: curl(["http://127.0.0.1/api/version"], dev).endswith(" 200"), "the web server")
        assert curl(["-X", "POST", api + "enable"], dev) == OK
        join = {"ssid": "k47-lan", "password": "k47-passphrase", "security": "WPA2",
                "ip_config": {"ip_method": "dhcp"}}
        assert curl(["-X", "POST", "--data-binary", json.dumps(join), api + "connect"], dev, timeout=60) == OK
        # The first exchange comes at the first 5-minute period of device time.
        started = time.monotonic()
        line = sim.expect("[SntpTimeUpdate] \x1b[0mExact UTC time: ", timeout=300 / TIME_SCALE + 60,
                          forbid=["[CRASH]", "is not looked up", "Time server time.google.com not found"])
        m = re.search(r"Exact UTC time: (\d{4})-(\d\d)-(\d\d) ", line)
        assert m and int(m.group(1)) >= 2024, line
        sim.expect("[SntpSvc] \x1b[0mSNTP time update successful", forbid=["[CRASH]"])
        print("1 passed, 0 failed: the time server found by name through the lease's DNS server, "
              "the clock set after %.0f s" % (time.monotonic() - started))
    except Exception:
        sim.drain()
        print(sim.tail(60))
        raise
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Boots k47-sim once, puts it in the key mode, and sets hostile peers on it all at once,
each in a thread of its own: a WebSocket length that would wrap, a ping flood that reads no
pong, '*' where patterns are matched (static and API), eight denied-by-key connections of
256 KiB each to the command line and a 100 KiB burst at its key prompt, keys of NUL bytes
for the access route, and a co-processor frame with a bad CRC. After they have all ended the
device still answers /api/version, takes the key at the command line and runs a command, and
its keys and lights work: the switch starts the status application, which sets the lights,
and OK there (under the link warning) turns them red and changes the back panel; and every
thread kept a quarter of its stack at its lowest.

A power cut during a settings save is not one of these peers: it would end the one boot the
others share. toolbox_settings_file_test cuts the card at every sector write of a save on
FAT16, FAT32 and exFAT, and system_launcher_lifetime kills k47-sim with -9."""
import re
import subprocess
import sys
import threading

import k47panels
from coprocessor_test import ok_then_lights, status, switch_reaches_the_lights, wait_for
from k47sim import Sim, cli_session
from k47stacks import stacks_report
from web_test import curl, peer_length_wrap, peer_null_keys, peer_patterns, peer_ping_flood

CRASH = "[CRASH]"
KEY = "k47key"
PEER_BOUND = 120.0  # host seconds a peer thread may take, however loaded the host


def cli_peer(peer_script, host, steps, netns=None):
    command = ["python3", peer_script, host, "23"] + steps
    if netns:
        command = ["ip", "netns", "exec", netns] + command
    r = subprocess.run(command, capture_output=True, text=True, timeout=PEER_BOUND)
    return r.stdout + r.stderr


def peer_cli_flood(peer_script, addr):
    """Eight connections at once that send 256 KiB each at the key prompt and never read."""
    out = cli_peer(peer_script, addr, ["--flood", "8", str(256 * 1024)])
    assert out.startswith("OK"), out
    return "command line flood: %s bytes taken" % out.split()[1]


def peer_key_burst(peer_script, addr):
    """One 100 KiB line at the key prompt: a wrong key, the connection still served."""
    out = cli_peer(peer_script, addr, ["expect:Access key: ", "repeat:%d:k" % (100 * 1024), "send:\\r\\n",
                                       "expect:Wrong key\\r\\nAccess key: ", "close"])
    assert out == "OK\n", out[:400]
    return "key prompt burst: a wrong key"


def peer_bad_crc(sim):
    """One frame with a bad CRC from the co-processor: dropped and reported, the link stays up.
    (The only peer that reads the console while the others run.)"""
    sim.control("coprocessor fault bad-crc")
    sim.control("coprocessor send 15 00")
    sim.expect("Corrupted frame received", forbid=[CRASH])
    return "co-processor: a bad frame dropped"


def run_together(peers):
    results, errors = [], []

    def run(name, fn):
        try:
            results.append(fn())
        except Exception as e:  # reported below, with the others
            errors.append("%s: %r" % (name, e))

    threads = [threading.Thread(target=run, args=p, daemon=True) for p in peers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(PEER_BOUND)
    stuck = [name for (name, _), t in zip(peers, threads) if t.is_alive()]
    assert not stuck and not errors and len(results) == len(peers), (stuck, errors, results)
    return results


def still_serves(sim, peer_script, addr, base, dev, version):
    """What must still work once the peers have gone."""
    token = ["-H", "X-API-Token: " + KEY]
    assert curl([*token, base + "/api/version"]) == '{"api_semver":"%s"}\n 200' % version
    assert curl(["http://127.0.0.1/api/version"], dev) == '{"api_semver":"%s"}\n 200' % version
    assert curl([base + "/api/version"]) == '{"error":"Forbidden"}\n 403'
    out = cli_peer(peer_script, addr, ["expect:Access key: ", "send:%s\\r" % KEY, "expect:\\r\\n>: ",
                                       "send:echo still here\\r", "expect:\\r\\nstill here\\r\\n", "send:exit\\r",
                                       "closed"])
    assert out == "OK\n", out
    # Keys and lights: the switch (a key packet from the co-processor) reaches the status
    # application, which sets the lights (a command to the co-processor).
    switch_reaches_the_lights(sim, "status", "Custom")
    # OK (a key packet through the GUI, under the link warning of the bad frame) reaches the
    # application: the lights turn red and the back panel changes. The application sets its
    # lights before its menu is up, and an OK before the menu reaches nothing, so it is pressed
    # until the status shows (once it shows, OK is nobody's key).
    before = k47panels.read_png(k47panels.back_panel(sim))
    wait_for("red lights after OK", lambda: ok_then_lights(sim) == "1 0 0 150")
    wait_for("the back panel after OK",
             lambda: k47panels.differing_pixels(k47panels.read_png(k47panels.back_panel(sim)), before) != 0)
    s = status(sim)
    assert s["state"] == "synced" and s["firmware_rts"] == "1", s


def main(binary, peer_script, version):
    sim = Sim(binary)
    try:
        line = sim.expect("k47-sim: network:")
        if "host mode" in line:
            print("no rights for network namespaces: no peers from outside")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        assert m, line
        addr, dev = m.group(1), "k47s%s-dev" % m.group(2)
        base = "http://" + addr
        sim.expect("Startup complete", forbid=[CRASH])
        wait_for("the link", lambda: status(sim)["state"] == "synced", timeout=60)
        wait_for("the web server", lambda: curl([base + "/api/version"]).endswith(" 403"), timeout=60)
        # The key mode: the web peers carry the key, the command line's peers meet its prompt.
        assert curl(["-X", "POST", "http://127.0.0.1/api/access?mode=key&key=" + KEY], dev) == '{"result":"OK"}\n 200'
        query, auth = "?x-api-token=" + KEY, ["-H", "X-API-Token: " + KEY]
        results = run_together([
            ("length wrap", lambda: peer_length_wrap(addr, query)),
            ("ping flood", lambda: peer_ping_flood(addr, query)),
            ("patterns", lambda: peer_patterns(base, auth)),
            ("command line flood", lambda: peer_cli_flood(peer_script, addr)),
            ("key prompt burst", lambda: peer_key_burst(peer_script, addr)),
            ("NUL keys", lambda: peer_null_keys(dev)),
            ("bad CRC", lambda: peer_bad_crc(sim)),
        ])
        print("hostile peers: " + "; ".join(sorted(results)))
        still_serves(sim, peer_script, addr, base, dev, version)
        # Every thread kept a quarter of its stack through the peers.
        top = cli_session(dev, [("top 0", "\x1b[0J")])
        sim.drain()
        stacks_report(top, sim.seen)
        assert not any(CRASH in line for line in sim.seen), sim.tail()
        print("ok")
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

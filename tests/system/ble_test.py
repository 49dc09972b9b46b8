#!/usr/bin/env python3
"""Boots k47-sim once and works its BLE from outside: the status route shows the
service's real state, POST /api/ble/enable (from the device's own loopback)
makes the firmware describe its four GATT services to the co-processor's
emulator and enable it; the emulator's central (the control socket's "ble")
connects and reads the serial number and the battery level; a new battery
reading on the charger model reaches the central as a notification; disable
switches it off again. Then the co-processor's key store: "crypto_backup create" on the
command line seals the emulator's user data into "/bkp/crypto_backup.bin", and after the
store changed "crypto_backup restore" brings the first data back."""
import re
import subprocess
import sys
import time

from k47control import ControlError
from k47sim import Sim

WAIT = 60.0


def curl(args, netns):
    cmd = ["ip", "netns", "exec", netns, "curl", "-s", "-m", "10", "-w", " %{http_code}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout


def wait_for(fn, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = fn()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("no %s within %.0f s" % (what, timeout))


def battery_notifications(sim):
    text = sim.control("ble notifications").strip()
    return [] if text == "none" else [l for l in text.splitlines() if l.startswith("battery 0: ")]


def peer(peer_script, steps, netns):
    command = ["ip", "netns", "exec", netns, "python3", peer_script, "127.0.0.1", "23"] + steps
    r = subprocess.run(command, capture_output=True, text=True, timeout=90)
    return r.stdout + r.stderr


def store_digest(sim):
    return sim.control("crypto").splitlines()[0]


def main(binary, peer_script):
    sim = Sim(binary)
    try:
        line = sim.expect("k47-sim: network:")
        if "host mode" in line:
            print("no rights for network namespaces: the API was not reached")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        assert m, line
        dev = "k47s%s-dev" % m.group(2)
        api = "http://127.0.0.1/api/"
        wait_for(lambda: curl([api + "version"], dev).endswith(" 200"), "web server")
        assert curl([api + "status/ble"], dev) == '{"state":"reset","enabled":false}\n 200'
        # Before BLE is on the central finds nothing to connect to.
        assert sim.control("ble").startswith("state reset")
        try:
            sim.control("ble connect")
            raise AssertionError("connected before BLE was enabled")
        except ControlError as e:
            assert "not advertising" in str(e), e

        assert curl(["-X", "POST", api + "ble/enable"], dev) == '{"result":"OK"}\n 200'
        assert curl([api + "status/ble"], dev) == '{"state":"initialization","enabled":true}\n 200'
        db = sim.control("ble")
        assert db.startswith("state advertising\n"), db
        for name in ("device_info", "battery", "uart", "hm10"):
            assert " %s inits 1\n" % name in db, db
        sim.control("ble connect")
        serial = sim.control("ble read device_info 0").strip()
        assert re.fullmatch(r'([0-9a-f]{2} ){23}[0-9a-f]{2} "[0-9a-f]{24}"', serial), serial
        level = sim.control("ble read battery 0").split()[0]  # hex, then the byte as text if printable
        assert re.fullmatch(r"[0-9a-f]{2}", level), level
        # Charging from USB, once the power service's first look at the charger has told the
        # BLE service (it may not have yet when the device has only just started).
        wait_for(lambda: sim.control("ble read battery 1").strip() == "00 a3 04", "the charging status")

        # The battery runs down and USB goes: the central is notified of the new level.
        sim.control("power usb off")
        sim.control("power battery 3450 -300")
        notes = wait_for(lambda: [n for n in battery_notifications(sim) if n.split(": ")[1] != level],
                         "a battery notification with a new level")
        print("battery level %s -> %s" % (level, notes[-1].split(": ")[1]))
        wait_for(lambda: sim.control("ble read battery 1").strip() == "00 c1 04", "the discharging status")

        sim.control("ble disconnect")
        assert curl(["-X", "POST", api + "ble/disable"], dev) == '{"result":"OK"}\n 200'
        assert curl([api + "status/ble"], dev) == '{"state":"initialization","enabled":false}\n 200'
        assert sim.control("ble").startswith("state ready\n")
        # A second enable describes nothing again.
        assert curl(["-X", "POST", api + "ble/enable"], dev) == '{"result":"OK"}\n 200'
        assert " battery inits 1\n" in sim.control("ble")

        # The key store: backed up sealed, changed, restored.
        sim.control("crypto fill 5")
        first = store_digest(sim)
        out = peer(peer_script, [
            "expect:\\r\\n>: ",
            "send:sysctl debug 1\\r", "expect:Debug enabled.\\r\\n",
            "send:sysctl storage_bkp_unlock 1\\r", "expect:Backup storage unlocked.\\r\\n",
            "send:crypto_backup create\\r",
            "expect:\\x1b[32mData successfully created to /bkp/crypto_backup.bin\\r\\n\\x1b[0mRET: 0\\r\\n",
            "send:storage stat /bkp/crypto_backup.bin\\r", "expect:File, size: 20516b\\r\\n",
            "send:crypto_backup verify\\r", "expect:Data verification successful",
            "send:exit\\r", "closed"], dev)
        assert out == "OK\n", out
        sim.control("crypto fill 9")
        assert store_digest(sim) != first
        out = peer(peer_script, [
            "expect:\\r\\n>: ",
            "send:crypto_backup restore\\r",
            "expect:\\rProgress: 100%, write: 20480 bytes\\r\\n",
            "expect:\\x1b[32mData successfully restored to /bkp/crypto_backup.bin\\r\\n\\x1b[0mRET: 0\\r\\n",
            "send:exit\\r", "closed"], dev)
        assert out == "OK\n", out
        assert store_digest(sim) == first
        assert "[CRASH]" not in "".join(sim.seen)
    finally:
        sim.close()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

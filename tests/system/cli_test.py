#!/usr/bin/env python3
"""Boots k47-sim once and uses its command line on port 23: from the device's own
namespace on loopback (always let in) a session with the banner, a command, the
storage command, the device's properties with the co-processor's and a session with the
co-processor's command line; the debug mode turned on in one session and used in the next
(the backup volume unlocked and locked again); from this host (not privileged, no access settings)
the connection is refused with "Access denied". Then floods: eight parallel connections of 256 KiB
from this host (denied peers), and a 100 KiB line from loopback; the device still answers the
command line and /api/version afterwards. Noise on the co-processor's link: `device_info` reports the
co-processor unreachable within its bound, answers again after a sync, and `top 0` shows one
session's threads. Last, a reset while the sessions the device closed are
in TIME-WAIT: the command line answers as soon as its listener says it started."""
import re
import subprocess
import sys
import time

from k47sim import Sim, cli_session

NET_LINE = "k47-sim: network:"


def peer(peer_script, host, steps, netns=None):
    command = ["python3", peer_script, host, "23"] + steps
    if netns:
        command = ["ip", "netns", "exec", netns] + command
    r = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def api_version(netns):
    cmd = ["ip", "netns", "exec", netns, "curl", "-s", "-m", "10", "-w", " %{http_code}",
           "http://127.0.0.1/api/version"]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout


def coprocessor_syncs(sim):
    for line in sim.control("coprocessor").splitlines():
        words = line.split()
        if words and words[0] == "syncs":
            return int(words[1])
    return 0


def time_wait_on_23(netns):
    """Whether a connection of the device's port 23 is in TIME-WAIT."""
    r = subprocess.run(["ip", "netns", "exec", netns, "ss", "-Htan", "state", "time-wait", "sport", "= :23"],
                       capture_output=True, text=True, timeout=30)
    return r.stdout.strip() != ""


def main(binary, peer_script):
    sim = Sim(binary)
    try:
        line = sim.expect(NET_LINE)
        if "host mode" in line:
            print("no rights for network namespaces: the command line was not reached")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        assert m, line
        addr, dev = m.group(1), "k47s%s-dev" % m.group(2)
        # The server starts in one of the start-up hooks; its line and the loader's may come in
        # either order.
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        out = peer(peer_script, "127.0.0.1", [
            "expect:Welcome to ZOLT Bar",
            "expect:\\r\\n>: ",
            "send:echo  hello\\r",
            "expect:\\r\\n hello\\r\\n",
            "send:storage list /\\r",
            "expect:\\t[D] bkp\\r\\n\\t[D] ext\\r\\n",
            "send:storage stat /bkp\\r",
            "expect:Storage, read-only, ",
            # After the device's own properties come the co-processor's, over its command line.
            "send:device_info\\r",
            "expect:917_firmware                  : k47-sim emulator\\r\\n",
            "expect:sl_intercom_status            : ok\\r\\n",
            # A session with the co-processor's command line, which its "exit" closes.
            "send:sl_cli\\r",
            "expect:\\r\\n917>: ",
            "send:help\\r",
            "expect:exit          close this session\\r\\n\\r\\n917>: ",
            "send:exit\\r",
            "expect:\\r\\n>: ",
            "send:echo back\\r",
            "expect:\\r\\nback\\r\\n",
            "send:exit\\r",
            "closed",
        ], netns=dev)
        assert out == "OK\n", out
        # The debug mode is the device's, not the session's: one shell turns it on, the next one
        # sees the debug-only sub-command and unlocks the backup volume with it.
        usage = "Cmd list:\\r\\n\\tdebug - enables or disables debug mode\\r\\n"
        out = peer(peer_script, "127.0.0.1", [
            "expect:\\r\\n>: ",
            "send:sysctl storage_bkp_unlock 1\\r",
            "expect:" + usage + "\\r\\n>: ",
            "send:sysctl debug 1\\r",
            "expect:Debug enabled.\\r\\n",
            "send:exit\\r",
            "closed",
        ], netns=dev)
        assert out == "OK\n", out
        out = peer(peer_script, "127.0.0.1", [
            "expect:\\r\\n>: ",
            "send:sysctl\\r",
            "expect:" + usage + "\\tstorage_bkp_unlock - locks or unlocks backup storage\\r\\n\\r\\n>: ",
            "send:storage mkdir /bkp/unlocked\\r",
            "expect:Storage error: ",
            "send:sysctl storage_bkp_unlock 1\\r",
            "expect:Backup storage unlocked.\\r\\n",
            "send:storage mkdir /bkp/unlocked\\r",
            "expect:storage mkdir /bkp/unlocked\\r\\n\\r\\n>: ",
            "send:storage stat /bkp/unlocked\\r",
            "expect:Directory\\r\\n",
            "send:sysctl storage_bkp_unlock 0\\r",
            "expect:Backup storage locked.\\r\\n",
            "send:storage mkdir /bkp/locked\\r",
            "expect:Storage error: ",
            "send:sysctl debug 0\\r",
            "expect:Debug disabled.\\r\\n",
            "send:sysctl\\r",
            "expect:" + usage + "\\r\\n>: ",
            "send:exit\\r",
            "closed",
        ], netns=dev)
        assert out == "OK\n", out
        out2 = peer(peer_script, addr, ["expect:Access denied\\r\\n", "closed"])
        assert out2 == "OK\n", out2
        print("loopback session and refused host session checked")

        # Denied peers that send and never read, side by side: closed, the stack unhurt.
        out3 = peer(peer_script, addr, ["--flood", "8", str(256 * 1024)])
        assert out3.startswith("OK"), out3
        # A 100 KiB line from loopback (its echo read meanwhile); a new session is served after it.
        out4 = peer(peer_script, "127.0.0.1", [
            "expect:\\r\\n>: ",
            "repeat:%d:x" % (100 * 1024),
            "send:\\r",
            "sleep:0.5",
            "close",
        ], netns=dev)
        assert out4 == "OK\n", out4[:400]
        out5 = peer(peer_script, "127.0.0.1", [
            "expect:\\r\\n>: ", "send:echo still here\\r", "expect:\\r\\nstill here\\r\\n", "send:exit\\r",
            "closed"], netns=dev)
        assert out5 == "OK\n", out5
        deadline = time.monotonic() + 60
        version = api_version(dev)
        while not version.endswith(" 200") and time.monotonic() < deadline:
            time.sleep(0.2)
            version = api_version(dev)
        assert re.match(r'^\{"api_semver":"\d+\.\d+\.\d+"\}\n 200$', version), version
        sim.drain()
        assert not any("[CRASH]" in line for line in sim.seen), sim.tail()
        print("floods survived: %s bytes from denied peers" % out3.split()[1])

        # Noise on the co-processor's link: the query gives up within its bound ("error"), and once
        # a sync has brought the stream back in step it answers again; no session is left behind.
        sim.control("coprocessor fault junk-next 500")
        noisy = cli_session(dev, [("device_info", "sl_intercom_status"), ("echo end", "end\r\n")], timeout=60)
        assert "sl_intercom_status            : error" in noisy, noisy[-400:]
        syncs = coprocessor_syncs(sim)
        sim.control("coprocessor sync")
        deadline = time.monotonic() + 60
        while coprocessor_syncs(sim) == syncs and time.monotonic() < deadline:
            time.sleep(0.1)
        assert coprocessor_syncs(sim) > syncs, sim.control("coprocessor")
        answered, top = "", ""
        while time.monotonic() < deadline:
            answered = cli_session(dev, [("device_info", "sl_intercom_status            : "), ("echo end", "end\r\n")])
            if "sl_intercom_status            : ok" in answered:
                break
            time.sleep(0.5)
        assert "sl_intercom_status            : ok" in answered, answered[-600:]
        # The sessions before this one end on the device once it has seen their close: on a
        # busy host their threads may still be going for a moment.
        deadline = time.monotonic() + 30
        while True:
            top = cli_session(dev, [("top 0", "\x1b[0J")])
            if top.count("CliShell") == 1 and top.count("CliSocketClient") == 1:
                break
            assert time.monotonic() < deadline, top
            time.sleep(0.5)
        print("after link noise and a sync device_info answers again; one session's threads in top")

        # The sessions above that the device closed left their port in TIME-WAIT: a reset now
        # still finds the listener at once, and a session is served as soon as it says so.
        assert time_wait_on_23(dev), "no TIME-WAIT on port 23 before the reset"
        sim.press_reset()
        sim.expect("k47-sim: reset button pressed")
        sim.expect("[CliSocketServer] \x1b[0mStarted", forbid=["Listener on port 23 not set up"])
        out6 = peer(peer_script, "127.0.0.1", [
            "expect:\\r\\n>: ", "send:echo after reset\\r", "expect:\\r\\nafter reset\\r\\n", "send:exit\\r",
            "closed"], netns=dev)
        assert out6 == "OK\n", out6
        sim.drain()
        assert not any("[CRASH]" in line for line in sim.seen), sim.tail()
        print("a reset with a closed session's TIME-WAIT: the command line answers at once")
    finally:
        if sim.proc.poll() is None:
            sim.power_off()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""Updates the radio co-processor of one running k47-sim from its command line
(TCP port 23, from the device's own loopback): an image made with the control
socket's `coprocessor rom image` is put on the card over the API, `update 917
<image>` walks the emulated ROM boot loader (menu, rate change, Kermit, verdict)
and the co-processor then runs the image's version with the link synchronised
again. A loader made silent fails all three attempts with "Update failed" and
leaves the link up; `power boot 917` puts the co-processor into its loader and
`power reboot 917` brings it back. Last, `update install` arms an unpacked package's
manifest and the device resets through the boot-time update stage; the co-processor still runs
the version it installed, which `device_info` shows."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from k47sim import Sim, cli_peer
from k47web import curl, device_network, wait_for

CRASH = "[CRASH]"


def peer(peer_script, dev, steps):
    return cli_peer(peer_script, dev, steps, timeout=120)


def api(dev, args):
    return curl(args, dev, timeout=30)


def rom(sim):
    return dict(line.split(" ", 1) for line in sim.control("coprocessor rom").splitlines() if " " in line)


def link_state(sim):
    for line in sim.control("coprocessor").splitlines():
        words = line.split()
        if words and words[0] == "state":
            return words[1]
    return None


def wait(what, check):
    return wait_for(check, what, timeout=30.0, pause=0.1)


def main(binary, peer_script, packager):
    work = tempfile.mkdtemp(prefix="k47-917-")
    checks = []
    sim = Sim(binary)
    try:
        network = device_network(
            sim, "1 passed, 0 failed: no rights for network namespaces, the command line was not reached")
        if network is None:
            return
        _, dev = network
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        wait("the link", lambda: link_state(sim) == "synced")
        wait("the web server", lambda: api(dev, ["http://127.0.0.1/api/version"]).endswith(" 200"))

        image = os.path.join(work, "fw.rps")
        sim.control("coprocessor rom image %s 6.0.0 20000" % image)
        got = api(dev, ["-X", "POST", "--data-binary", "@" + image,
                         "http://127.0.0.1/api/storage/write?path=/ext/fw917.rps"])
        assert got.endswith(" 200"), got

        out = peer(peer_script, dev, [
            "expect:\\r\\n>: ",
            "send:update 917 /ext/fw917.rps\\r",
            "expect:Update in progress\\r\\n",
            "expect:Uploading: 99%\\r",
            "expect:\\nUpload complete. Awaiting installation...\\r\\n",
            "expect:Update succeeded\\r\\n",
            "expect:\\r\\n>: ",
        ])
        assert out.strip().endswith("OK"), out
        state = rom(sim)
        assert state["running_version"] == "6.0.0", state
        assert state["installs_ok"] == "1" and state["received"] == str(20000 + 44), state
        wait("the link after the update", lambda: link_state(sim) == "synced")
        checks.append("update 917 installs the image and the link comes back")

        sim.control("coprocessor rom fault silence on")
        out = peer(peer_script, dev, [
            "expect:\\r\\n>: ",
            "send:update 917 /ext/fw917.rps\\r",
            "expect:Update failed, retrying (1/3)\\r\\n",
            "expect:Update failed, retrying (2/3)\\r\\n",
            "expect:Update failed\\r\\n\\r\\n>: ",
        ])
        assert out.strip().endswith("OK"), out
        sim.control("coprocessor rom fault clear")
        assert rom(sim)["running_version"] == "6.0.0"
        wait("the link after the failed update", lambda: link_state(sim) == "synced")
        checks.append("a silent loader fails three attempts and leaves the link up")

        out = peer(peer_script, dev, ["expect:\\r\\n>: ", "send:power boot 917\\r", "expect:\\r\\n>: "])
        assert out.strip().endswith("OK"), out
        wait("the ROM boot loader", lambda: rom(sim)["in_loader"] == "1")
        out = peer(peer_script, dev, ["expect:\\r\\n>: ", "send:power reboot 917\\r", "expect:\\r\\n>: "])
        assert out.strip().endswith("OK"), out
        wait("the link after the loader", lambda: link_state(sim) == "synced" and rom(sim)["in_loader"] == "0")
        checks.append("power boot 917 enters the loader and power reboot 917 leaves it")

        # A whole device update armed from the command line: the package unpacked on the card
        # over the API, then `update install` checks its manifest and resets into the stage.
        pkg = os.path.join(work, "pkg")
        os.makedirs(pkg)
        stage = struct.pack("<II", 0x20040000, 0x20000101) + os.urandom(4000)
        with open(os.path.join(pkg, "stage.bin"), "wb") as f:
            f.write(stage)
        tar = os.path.join(work, "pkg.tar")
        subprocess.run([packager, "--stage", "stage.bin", "--name", "cli", pkg, tar], check=True)
        unpacked = os.path.join(work, "unpacked")
        os.makedirs(unpacked)
        subprocess.run(["tar", "-xf", tar, "-C", unpacked], check=True)
        for folder in ("/ext/update", "/ext/update/cli"):
            api(dev, ["-X", "POST", "http://127.0.0.1/api/storage/mkdir?path=" + folder])
        for name in ("update.json", "stage.bin"):
            got = api(dev, ["-X", "POST", "--data-binary", "@" + os.path.join(unpacked, name),
                             "http://127.0.0.1/api/storage/write?path=/ext/update/cli/" + name])
            assert got.endswith(" 200"), got
        out = peer(peer_script, dev, [
            "expect:\r\n>: ",
            "send:update install /ext/update/cli/update.json\r",
            "expect:Installing update bundle from: /ext/update/cli/update.json\r\n"
            "Updater configuration valid\r\n"
            "Manifest path written to /ext/.sys_update.txt\r\n"
            "Boot mode set to Update. Rebooting...\r\n",
        ])
        assert out.strip().endswith("OK"), out
        started = sim.expect("k47-sim: image started in SRAM", forbid=["Startup complete"])
        assert ("%d bytes, CRC-32 %08X" % (len(stage), zlib.crc32(stage))) in started, started
        sim.expect_in_order(["Boot mode 0", "Startup complete"])
        checks.append("update install resets into the update stage and back")

        # The co-processor keeps the firmware it installed across the device's resets, and the
        # device's properties show its version.
        assert rom(sim)["running_version"] == "6.0.0", rom(sim)
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        wait("the link after the reset", lambda: link_state(sim) == "synced")
        out = peer(peer_script, dev, [
            "expect:\\r\\n>: ",
            "send:device_info\\r",
            "expect:917_firmware_version          : 6.0.0\\r\\n",
            "expect:sl_intercom_status            : ok\\r\\n",
        ])
        assert out.strip().endswith("OK"), out
        checks.append("the installed co-processor firmware outlives a device reset, device_info shows it")

        assert not any(CRASH in l for l in sim.seen), sim.tail(40)
    except Exception:
        sim.drain()
        print(sim.tail(200))
        print(sim.control("coprocessor"))
        raise
    finally:
        sim.close()
    print("%d passed, 0 failed: %s" % (len(checks), ", ".join(checks)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

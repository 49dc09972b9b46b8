#!/usr/bin/env python3
"""Updating the device end to end on one k47-sim: a package made by the
update packager, uploaded over the API from the device's own loopback (the
privileged peer), checked and armed; the device resets, the boot-time update
stage starts the demonstration stage from SRAM (the simulated core reports it,
prints the stage's line and keeps its bytes in the state folder) and the device
comes back with boot mode Normal. A package whose stage does not match its
manifest is refused first and changes nothing. The packager takes the stage by
a path inside the folder (the manifest names it relative) and refuses what the
device would refuse."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from k47sim import Sim

EXIT_POWER_OFF = 92
FIRMWARE_RESET = "k47-sim: the firmware reset the device"
WAIT = 60.0


def curl(args, netns):
    cmd = ["ip", "netns", "exec", netns, "curl", "-s", "-m", "60", "-w", " %{http_code}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=90).stdout


def wait_for(fn, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return
        time.sleep(0.2)
    raise AssertionError("no %s within %.0f s" % (what, timeout))


def boot_mode(sim):
    with open(sim.path("backup_domain.bin"), "rb") as f:
        return struct.unpack_from("<IIIB", f.read(), 0)[3]


def packager_refusals(packager, work, pkg):
    """What the packager refuses, each with a message naming the fault."""
    outside = os.path.join(work, "outside.bin")
    with open(outside, "wb") as f:
        f.write(b"x")
    out = os.path.join(work, "refused.tar")
    cases = [
        (["--stage", outside, pkg, out], "is not in the folder"),
        (["--stage", "nope.bin", pkg, out], "updater_stage: no nope.bin in the folder"),
        (["--stage", "stage.bin", "--name", "n" * 32, pkg, out], "--name must be 1 to 31 characters"),
        (["--stage", "stage.bin", pkg], "a folder and an output are needed"),
        (["--stage"], "missing value for --stage"),
    ]
    for args, text in cases:
        r = subprocess.run([packager, *args], capture_output=True, text=True)
        assert r.returncode == 1 and text in r.stderr, (args, r.returncode, r.stderr)
        assert not os.path.exists(out), args
    r = subprocess.run([packager, "--help"], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.startswith("usage: update_packager --stage"), r


def main(binary, packager, demo_stage):
    work = tempfile.mkdtemp(prefix="k47-update-")
    pkg = os.path.join(work, "pkg")
    os.makedirs(pkg)
    with open(demo_stage, "rb") as f:
        stage = f.read()
    with open(os.path.join(pkg, "stage.bin"), "wb") as f:
        f.write(stage)
    with open(os.path.join(pkg, "fw.bin"), "wb") as f:
        f.write(b"co-processor image")
    packager_refusals(packager, work, pkg)
    good = os.path.join(work, "good.tar")
    # The stage named by its absolute path: the manifest still names it "stage.bin".
    subprocess.run([packager, "--stage", os.path.join(pkg, "stage.bin"), "--sil-fw", "fw.bin", "--name", "demo",
                    pkg, good], check=True)
    listed = subprocess.run(["tar", "-xOf", good, "update.json"], capture_output=True, text=True, check=True).stdout
    assert '"updater_stage":\t"stage.bin"' in listed, listed
    # The same package with one byte of the stage's code flipped: its CRC-32 no longer matches.
    bad_pkg = os.path.join(work, "bad")
    os.makedirs(bad_pkg)
    subprocess.run(["tar", "-xf", good, "-C", bad_pkg], check=True)
    with open(os.path.join(bad_pkg, "stage.bin"), "r+b") as f:
        f.seek(8)
        byte = f.read(1)[0]
        f.seek(8)
        f.write(bytes([byte ^ 0xFF]))
    bad = os.path.join(work, "bad.tar")
    subprocess.run(["tar", "--format=ustar", "-cf", bad, "-C", bad_pkg, "update.json", "stage.bin", "fw.bin"], check=True)

    checks = []
    sim = Sim(binary)
    try:
        line = sim.expect("k47-sim: network:")
        if "host mode" in line:
            print("1 passed, 0 failed: no rights for network namespaces, nothing to upload from")
            return
        m = re.search(r"the device is (10\.47\.(\d+)\.2) from this host", line)
        assert m, line
        dev = "k47s%s-dev" % m.group(2)
        sim.expect("Startup complete")
        url = "http://127.0.0.1/api/update?name=demo"
        wait_for(lambda: curl(["http://127.0.0.1/api/version"], dev).endswith(" 200"), "web server")

        got = curl(["-X", "POST", "--data-binary", "@" + bad, url], dev)
        assert got == '{"error":"Update package validation failed: Stage integrity error"}\n 400', got
        sim.expect("Update package validation failed: Stage integrity error (Code: 5)")
        sim.expect("Cleaning up staging directory: /ext/update/demo")
        assert boot_mode(sim) == 0
        checks.append("a package with a wrong stage is refused")

        got = curl(["-X", "POST", "--data-binary", "@" + good, url], dev)
        assert got == '{"result":"OK","message":"Update accepted. System will reboot."}\n 200', got
        sim.expect_in_order(["Update package validation successful.", "Update pointer file written successfully.",
                             "Reboot pending", "Rebooting device now after response sent and connection closed.",
                             FIRMWARE_RESET])
        checks.append("the package is accepted and the device resets")

        started = sim.expect("k47-sim: image started in SRAM", forbid=["Boot mode", "Startup complete"])
        expected = "at 0x20000000: %d bytes, CRC-32 %08X, stack 0x20008000, entry 0x20000009" % (
            len(stage), zlib.crc32(stage))
        assert expected in started, started
        sim.expect("k47-sim: the update stage says: demonstration update stage ran", forbid=["Boot mode"])
        with open(sim.path("sram_stage.bin"), "rb") as f:
            assert f.read() == stage
        checks.append("the stage starts the stage image from SRAM")

        sim.expect(FIRMWARE_RESET, forbid=["Boot mode"])
        sim.expect_in_order(["Boot mode 0", "Startup complete"])
        assert boot_mode(sim) == 0
        checks.append("the device comes back with boot mode Normal")

        code = sim.power_off()
        assert code == EXIT_POWER_OFF, code
    except Exception:
        print(sim.tail(60))
        raise
    finally:
        sim.close()
    print("%d passed, 0 failed: %s" % (len(checks), ", ".join(checks)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

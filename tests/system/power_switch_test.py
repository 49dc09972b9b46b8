#!/usr/bin/env python3
"""k47-sim's power switch: SIGTERM switches the device off once its card is idle.
Settings changed through the API just before are there after the next boot, and both
volumes of the card image are clean (fsck.vfat -n).
A file held open for writing keeps the device from switching off: past the bound the
power is cut, with its own exit code; so is `power cut` on the control socket."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from k47sim import Sim, DEFAULT_TIMEOUT
from sd_card_test import copy_sparse, partition_offset

EXIT_POWER_OFF = 92
EXIT_POWER_CUT = 94
SWITCH_BOUND_S = 10
IDLE_LINE = "k47-sim: the card is idle, switching the power off"


def boot(sim, port=80):
    """The local port of the device's `port` once the device has started and both display
    services are up (the lines come in any order; until a display service is up, its routes
    answer 503)."""
    sim.expect("k47-sim: network: --net host: host mode")
    mapped = "TCP port %d of the device is 127.0.0.1:" % port
    sim.expect_all([mapped, "Startup complete", "Front Display Service started", "Back Display Service started"])
    line = [l for l in sim.seen if mapped in l][-1]
    return int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))


def curl(web, path, method="GET"):
    out = subprocess.run(["curl", "-s", "-m", "10", "-X", method, "-w", " %{http_code}",
                          "http://127.0.0.1:%d%s" % (web, path)], capture_output=True, text=True, timeout=30)
    return out.stdout


def switch_off(sim):
    code = sim.power_off()
    assert code == EXIT_POWER_OFF, (code, sim.tail())
    assert any(IDLE_LINE in line for line in sim.seen) or IDLE_LINE in sim.expect(IDLE_LINE), sim.tail()


def card_clean(state):
    card = os.path.join(state, "sd_card.img")
    for number in (1, 2):
        offset = partition_offset(card, number)
        size = (256 << 20) if number == 1 else (512 << 20) - offset
        with tempfile.NamedTemporaryFile() as part:
            copy_sparse(card, offset, size, part)
            fsck = subprocess.run(["fsck.vfat", "-n", part.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            assert fsck.returncode == 0, fsck.stdout.decode()


def drain(sim):
    """The rest of the output into sim.seen, once k47-sim has ended."""
    while True:
        line = sim.lines.get(timeout=DEFAULT_TIMEOUT)
        if line is None:
            return
        sim.seen.append(line)


def read_until(sock, text, timeout=DEFAULT_TIMEOUT):
    deadline = time.monotonic() + timeout
    got = b""
    while text.encode() not in got:
        left = deadline - time.monotonic()
        assert left > 0, "no %r from the command line; got %r" % (text, got[-200:])
        sock.settimeout(left)
        chunk = sock.recv(4096)
        assert chunk, "the command line closed; got %r" % got[-200:]
        got += chunk
    return got


def settings_kept(binary, state):
    # The first boot of a new card, switched off as soon as it has started: its default
    # settings and the applications' data folders are being written then.
    sim = Sim(binary, state_dir=state, args=["--net", "host"])
    try:
        boot(sim)
        switch_off(sim)
    finally:
        sim.close()
    card_clean(state)

    sim = Sim(binary, state_dir=state, args=["--net", "host"])
    try:
        web = boot(sim)
        assert curl(web, "/api/audio/volume?volume=37", "POST") == '{"result":"OK"}\n 200'
        assert curl(web, "/api/display/brightness?front=20&back=80", "POST") == '{"result":"OK"}\n 200'
        switch_off(sim)
    finally:
        sim.close()
    card_clean(state)

    sim = Sim(binary, state_dir=state, args=["--net", "host"])
    try:
        web = boot(sim)
        volume = curl(web, "/api/audio/volume")
        assert volume == '{"volume":37}\n 200', volume
        brightness = curl(web, "/api/display/brightness")
        assert brightness == '{"front":"20","back":"80"}\n 200', (brightness, sim.tail())
        switch_off(sim)
    finally:
        sim.close()
    card_clean(state)


def held_write_is_cut(binary, state):
    sim = Sim(binary, state_dir=state, args=["--net", "host"])
    try:
        cli = boot(sim, 23)
        with socket.create_connection(("127.0.0.1", cli), timeout=DEFAULT_TIMEOUT) as sock:
            read_until(sock, ">: ")
            sock.sendall(b"storage write /ext/held.txt\r")
            read_until(sock, "Just write your text data")
            started = time.monotonic()
            sim.proc.send_signal(signal.SIGTERM)
            code = sim.proc.wait(timeout=DEFAULT_TIMEOUT)
            took = time.monotonic() - started
        assert code == EXIT_POWER_CUT, (code, sim.tail())
        assert took >= SWITCH_BOUND_S, took
        drain(sim)
        assert any("did not switch off within %d s: power cut" % SWITCH_BOUND_S in line for line in sim.seen), \
            sim.tail()
        assert not any(IDLE_LINE in line for line in sim.seen), sim.tail()
    finally:
        sim.close()


def control_cut(binary, state):
    sim = Sim(binary, state_dir=state, args=["--net", "host"])
    try:
        sim.expect("Startup complete")
        try:
            sim.control("power cut")
        except Exception:
            pass  # the process ends before any reply
        code = sim.proc.wait(timeout=DEFAULT_TIMEOUT)
        assert code == EXIT_POWER_CUT, (code, sim.tail())
        drain(sim)
        # The firmware's last console line may be left without its end.
        assert any(line.endswith("k47-sim: power cut") for line in sim.seen), sim.tail()
    finally:
        sim.close()


def main(binary):
    state = tempfile.mkdtemp(prefix="k47-state-")
    try:
        settings_kept(binary, state)
        held_write_is_cut(binary, state)
        control_cut(binary, state)
    finally:
        shutil.rmtree(state, ignore_errors=True)
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Boots k47-sim once and runs the radio packet-error-rate tests as a person would: "WiFi PER
Test" opened through the command line's loader, Long Start starts the co-processor's
"wifi_rf_test" (its counters come back while the emulator simulates 20 % of the packets
failing their checksum), Back stops it and Back leaves; started again and stopped by the
loader mid-run, its session on the co-processor is closed; a program that never confirms its
start fails the start after 5 s. While a terminal holds the co-processor's command line, "Ble PER
Test" started a dozen times fails each start at once and the loader's stop ends it. "Ble PER Test" started and left restarts the device."""
import subprocess
import sys

import k47panels
from k47sim import Sim, cli_peer
from k47web import WAIT, device_network, wait_for


def shell(dev, peer_script, command):
    out = cli_peer(peer_script, dev, ["expect:\\r\\n>: ", "send:%s\\r" % command, "expect:\\r\\n>: ",
                                      "send:exit\\r", "closed"])
    assert out == "OK\n", out


def per_status(sim):
    text = sim.control("per status")
    fields = text.split()
    return {fields[i]: fields[i + 1] for i in range(0, 16, 2)}  # the first line


def back(sim):
    return k47panels.read_png(k47panels.back_panel(sim))


def read_out(sim):
    """The counters' label on the back panel (rows 20 to 70, left of the status bar's icons)."""
    _, _, channels, rows = back(sim)
    return tuple(row[:130 * channels] for row in rows[20:70])


def step(sim, command):
    """Sends a key and waits until the back panel shows its effect, so the next key meets the
    screen it is meant for."""
    before = back(sim)
    sim.control(command)
    wait_for(lambda: k47panels.differing_pixels(before, back(sim)) > 0, "a change after " + command)


def long_start(sim, expect):
    sim.control("key start press")
    line = sim.expect(expect, WAIT)
    sim.control("key start release")
    return line


def main(binary, peer_script):
    sim = Sim(binary)
    try:
        network = device_network(sim, "no rights for network namespaces: the command line's loader was not reached")
        if network is None:
            return
        _, dev = network
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        sim.control("per loss 20")
        sim.control("per rssi -57")

        # Wi-Fi: receive with the defaults; Back stops, Back leaves.
        before = back(sim)
        shell(dev, peer_script, 'loader open "WiFi PER Test"')
        sim.expect("[WifiPerTest] \x1b[0mSettings ready")
        wait_for(lambda: k47panels.differing_pixels(before, back(sim)) > 0, "the settings list shown")
        step(sim, "key ok click")   # Mode Work edited ...
        step(sim, "encoder 1")      # ... to "continuous"
        sim.expect("[WifiPerTest] \x1b[0mMode work set: continuous")
        step(sim, "key ok click")
        step(sim, "encoder 1")      # the next row: Mode
        step(sim, "key ok click")
        step(sim, "encoder 1")
        sim.expect("[WifiPerTest] \x1b[0mMode set: Rx")
        step(sim, "key ok click")
        long_start(sim, "[WifiPerTest] \x1b[0mStart test")
        status = wait_for(lambda: (s := per_status(sim)) and int(s["passed"]) > 1000 and s, "packets heard")
        assert status["program"] == "wifi_rf_test" and status["receiving"] == "1", status
        sim.control("key back click")
        sim.expect("[WifiPerTest] \x1b[0mStop test")
        stopped = wait_for(lambda: (s := per_status(sim)) and s["session"] == "0" and s, "session closed")
        passed, failed = int(stopped["passed"]), int(stopped["failed"])
        assert failed == (passed + failed) * 20 // 100, stopped
        print("wifi rx: %d packets heard, %d with a failed checksum" % (passed + failed, failed))
        sim.control("key back click")
        sim.expect("App returned: 0")

        # Started again, the loader stops it mid-run: the link is closed with it.
        shell(dev, peer_script, 'loader open "WiFi PER Test"')
        sim.expect("[WifiPerTest] \x1b[0mSettings ready")
        long_start(sim, "[WifiPerTest] \x1b[0mStart test")
        wait_for(lambda: per_status(sim)["running"] == "1", "running test")
        shell(dev, peer_script, "loader kill")
        sim.expect("App returned: 0")
        wait_for(lambda: per_status(sim)["program"] == "none", "program ended after the loader's stop")
        wait_for(lambda: per_status(sim)["session"] == "0", "session closed")

        # Transmitting with the defaults: the read-out shows what it sent, a count that grows.
        shell(dev, peer_script, 'loader open "WiFi PER Test"')
        sim.expect("[WifiPerTest] \x1b[0mSettings ready")
        long_start(sim, "[WifiPerTest] \x1b[0mStart test")
        first = int(wait_for(lambda: (s := per_status(sim)) and int(s["sent"]) > 1000 and s, "packets sent")["sent"])
        shown = read_out(sim)
        wait_for(lambda: int(per_status(sim)["sent"]) > first + 2000, "more packets sent")
        wait_for(lambda: read_out(sim) != shown, "the read-out following the packets sent")
        sim.control("key back click")
        sim.expect("[WifiPerTest] \x1b[0mStop test")
        wait_for(lambda: per_status(sim)["session"] == "0", "session closed")
        sim.control("key back click")
        sim.expect("App returned: 0")
        print("wifi tx: the read-out follows the packets sent")

        # A program that never confirms its start: the test gives up after 5 s and closes its link.
        sim.control("per fault never-start on")
        shell(dev, peer_script, 'loader open "WiFi PER Test"')
        sim.expect("[WifiPerTest] \x1b[0mSettings ready")
        long_start(sim, "[WifiPerTest] \x1b[0mStart test failed")
        wait_for(lambda: per_status(sim)["session"] == "0", "session closed after the failed start")
        sim.control("per fault clear")
        sim.control("key back click")
        sim.expect("App returned: 0")

        # A terminal holds the co-processor's command line: every start of the BLE test fails at
        # once and leaves no link behind, however often it is tried, and the loader's stop ends it
        # (leaving the BLE test restarts the device).
        terminal = subprocess.Popen(["ip", "netns", "exec", dev, "python3", peer_script, "127.0.0.1", "23",
                                     "expect:\\r\\n>: ", "send:sl_cli\\r", "expect:917>: ", "sleep:300"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            wait_for(lambda: per_status(sim)["session"] == "1", "the terminal's session")
            shell(dev, peer_script, 'loader open "Ble PER Test"')
            sim.expect("[BlePerTest] \x1b[0mSettings ready")
            for _ in range(12):
                long_start(sim, "[BlePerTest] \x1b[0mInit test failed")
            shell(dev, peer_script, "loader kill")
            sim.expect("k47-sim: the firmware reset the device")
        finally:
            terminal.terminate()
            terminal.wait(timeout=30)
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        wait_for(lambda: per_status(sim)["session"] == "0", "no session after the restart")

        # BLE: a key-value row logs its choice and value; a transmitting test, then leaving it
        # restarts the device.
        before = back(sim)
        shell(dev, peer_script, 'loader open "Ble PER Test"')
        sim.expect("[BlePerTest] \x1b[0mSettings ready")
        wait_for(lambda: k47panels.differing_pixels(before, back(sim)) > 0, "the BLE settings list shown")
        step(sim, "key ok click")   # Mode Work edited ...
        step(sim, "encoder 1")      # ... to "Continuous"
        sim.expect_in_order(["[BlePerTest] \x1b[0mMode work set: Continuous", "[BlePerTest] \x1b[0mMode work value: 1"])
        step(sim, "key ok click")
        long_start(sim, "[BlePerTest] \x1b[0mInit test")
        wait_for(lambda: (s := per_status(sim)) and s["program"] == "ble_per_test" and int(s["sent"]) > 1000,
                 "packets sent")
        sim.control("key back click")
        sim.expect("[BlePerTest] \x1b[0mStop test")
        sim.control("key back click")
        sim.expect("[BlePerTest] \x1b[0mExit test")
        sim.expect("Boot mode", WAIT)  # the restart
        print("per tests checked")
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""The window as a person uses it, on one k47-sim under a virtual display (Xvfb): keys pressed in
the window (xdotool) move the front menu, open the setup and set the mode switch; the row between
the panels shows the status lights' colour as `lights` reports it; and the snapshots show the
back panel as bright as its contrast, which follows the ambient light. Keys are held as a person
holds them (50 to 200 ms), and the firmware takes each as a Short press (`input dump` on the
command line) at the time scale given (K47_SIM_TIME_SCALE, 1 by default)."""
import json
import os
import struct
import subprocess
import sys
import time

from k47panels import back_panel, read_png
from k47sim import Sim
from k47web import device_network

CRASH = "[CRASH]"
WAIT_S = 30
STILL_S = 0.5  # a picture the menu holds this long is drawn whole
# Where the face puts the first status light (face.cpp): the front panel is 160 pixels high under
# a 20-pixel margin, the light row starts two margins below it, each light 24 pixels square.
LIGHT_X, LIGHT_Y = 20 + 12, 160 + 2 * 20 + 12
# The legend under the back panel (face_legend.cpp): from x 20, two margins under the back panel
# (320 pixels high, starting at 244), font pixels of 2 x 2, 12 pixels a character. The first
# line is "SWITCH:  1 ZOLT  2 STATUS ...": the top left pixel of ZOLT's Z and of STATUS's S
# (its second column), white where the switch stands and grey elsewhere.
LEGEND_Y = 244 + 320 + 20
SWITCH_WORD_X = {"zolt": 20 + 12 * (7 + 4), "status": 20 + 12 * (7 + 8 + 4) + 2}
LEGEND_LIT, LEGEND_DIM = (255, 255, 255), (110, 110, 110)
# The back panel's columns left of the status bar (its clock and battery change on their own).
MENU_WIDTH = 140
# How long a person holds a key, in turn (seconds of host time).
HOLDS_S = (0.05, 0.1, 0.15, 0.2)

# `input dump` on the device's command line until `releases` buttons were let go; "ready" once
# the dump runs, then what it printed.
DUMP_CLIENT = r"""
import socket, sys, time
releases = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", 23), timeout=60)
data = b""
def until(test):
    global data
    deadline = time.monotonic() + 60
    while not test(data):
        if time.monotonic() > deadline:
            sys.exit("dump: only %r" % data)
        data += s.recv(4096)
until(lambda d: b">: " in d)
s.sendall(b"input dump\r")
until(lambda d: b"Press CTRL+C to stop" in d)
print("ready", flush=True)
until(lambda d: d.count(b"type: InputTypeRelease") >= releases)
time.sleep(0.5)  # anything that would still follow the last release
s.setblocking(False)
try:
    data += s.recv(65536)
except BlockingIOError:
    pass
s.sendall(b"\x03")
sys.stdout.write(data.decode("utf-8", "replace"))
"""


def start_display():
    """A virtual display on a free number (Xvfb picks it and writes it to a pipe)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                raise AssertionError("Xvfb did not start")
            number += c
    return xvfb, ":" + number.decode().strip()


def xwd_pixel(display, window, x, y):
    """The (r, g, b) of one pixel of `window`, read from the X server's own copy (xwd)."""
    data = subprocess.run(["xwd", "-silent", "-id", window], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, check=True, timeout=WAIT_S).stdout
    fields = struct.unpack(">25I", data[:100])
    header_size, bits_per_pixel, bytes_per_line = fields[0], fields[11], fields[12]
    byte_order, red_mask, green_mask, blue_mask, ncolors = fields[7], fields[14], fields[15], fields[16], fields[19]
    assert bits_per_pixel == 32, "xwd: %d bits a pixel" % bits_per_pixel
    at = header_size + ncolors * 12 + y * bytes_per_line + x * 4
    value = struct.unpack("<I" if byte_order == 0 else ">I", data[at:at + 4])[0]

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift
    return channel(red_mask), channel(green_mask), channel(blue_mask)


def lights_colour(reply):
    """The colour the lights show for `lights`'s "preset b g r": off for preset 0."""
    preset, b, g, r = (int(v) for v in reply.split())
    return (0, 0, 0) if preset == 0 else (r, g, b)


class Window:
    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        # The window of the run that serves now (a first boot resets once, and its window goes).
        def search():
            return subprocess.run(["xdotool", "search", "--name", "^k47$"], env=self.env, capture_output=True,
                                  text=True, timeout=WAIT_S).stdout.split()
        self.id = until("the window", search)[-1]
        self.presses = 0

    def key(self, name):
        """The key held as a person holds it, 50 to 200 ms in turn."""
        hold = HOLDS_S[self.presses % len(HOLDS_S)]
        self.presses += 1
        subprocess.run(["xdotool", "keydown", "--window", self.id, name], env=self.env, check=True, timeout=WAIT_S)
        time.sleep(hold)
        subprocess.run(["xdotool", "keyup", "--window", self.id, name], env=self.env, check=True, timeout=WAIT_S)
        time.sleep(0.1)

    def light(self):
        return xwd_pixel(self.display, self.id, LIGHT_X, LIGHT_Y)

    def switch_word(self, position):
        return xwd_pixel(self.display, self.id, SWITCH_WORD_X[position], LEGEND_Y)


def expect_legend(window, at):
    """The legend lights the switch's position `at` and no other."""
    want = {p: LEGEND_LIT if p == at else LEGEND_DIM for p in SWITCH_WORD_X}
    until("the legend at %s" % at, lambda: {p: window.switch_word(p) for p in SWITCH_WORD_X} == want)


def until(what, probe, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("%s did not come within %d s" % (what, timeout))
        time.sleep(0.2)


def menu(sim):
    """The back panel's menu as it shows: its pixels left of the status bar's icons."""
    _, _, _, rows = read_png(back_panel(sim))
    return tuple(row[:MENU_WIDTH] for row in rows)


def expect_menu(sim, what, test):
    """The menu comes to a picture `test` takes and holds it; that picture. A redraw may be
    caught half done (the GUI sends the START and SETUP buttons' areas one after the other), and
    such a picture is never seen again."""
    found = []

    def probe():
        first = menu(sim)
        if not test(first):
            return False
        time.sleep(STILL_S)
        found[:] = [menu(sim)]
        return found[0] == first
    until(what, probe)
    return found[0]


def expect_light_row(sim, window, want_lights):
    until("lights %r" % want_lights, lambda: sim.control("lights").strip() == want_lights)
    want = lights_colour(want_lights)
    until("the light row in %r" % (want,), lambda: window.light() == want)


def mean_back_brightness(sim):
    path = sim.control("snapshot").split()[1]
    _, _, _, rows = read_png(path)
    return sum(sum(row) for row in rows) / (len(rows) * len(rows[0]))


def contrast(sim):
    return int(sim.control("back_panel").split("contrast")[1])


def dump_start(namespace, releases):
    dump = subprocess.Popen(["ip", "netns", "exec", namespace, sys.executable, "-c", DUMP_CLIENT, str(releases)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = dump.stdout.readline()
    assert line.strip() == "ready", line + dump.stdout.read()
    return dump


def dump_end(dump):
    out, _ = dump.communicate(timeout=WAIT_S * 3)
    assert dump.returncode == 0, out
    return [line.strip() for line in out.splitlines() if line.startswith("key: ")]


def main(binary, scale):
    xvfb, display = start_display()
    sim = Sim(binary, args=["--window"], env={"DISPLAY": display, "K47_SIM_TIME_SCALE": scale})
    try:
        network = device_network(sim, "no rights for network namespaces: the keys are judged by the screen only")
        sim.expect("Starting Zolt", forbid=[CRASH, "no window"])
        window = Window(display)
        expect_light_row(sim, window, "0 0 0 0")
        expect_legend(window, "zolt")
        # The start screen: its menu drawn and still.
        start = expect_menu(sim, "the start screen", lambda m: any(any(row) for row in m))
        time.sleep(1.0)
        start = expect_menu(sim, "a still start screen", lambda m: m == start)
        # Up moves the highlight to SETUP, Down back to START; Up and Return open the setup,
        # Escape leaves it.
        window.key("Up")
        on_setup = expect_menu(sim, "the highlight on SETUP", lambda m: m != start)
        window.key("Down")
        expect_menu(sim, "the highlight on START again", lambda m: m == start)
        window.key("Up")
        expect_menu(sim, "the highlight on SETUP again", lambda m: m == on_setup)
        dump = dump_start(network[1], 2) if network else None
        window.key("Return")
        expect_menu(sim, "the setup screen", lambda m: m not in (start, on_setup))
        window.key("Escape")
        expect_menu(sim, "the start screen again", lambda m: m in (start, on_setup))
        print("keys at time scale %s: the menu follows Up, Down, Return and Escape" % scale)
        if dump:
            events = dump_end(dump)
            print("input dump: %s" % "; ".join(events))
            want = ["key: InputKey%s type: InputType%s" % (k, t) for k in ("Ok", "Back")
                    for t in ("Press", "Short", "Release")]
            assert events == want, events
        # 2 sets the switch to Status: the custom status; its START lights the row red.
        window.key("2")
        sim.expect("Starting Custom", forbid=[CRASH])
        expect_legend(window, "status")
        window.key("Return")
        expect_light_row(sim, window, "1 0 0 150")
        window.key("BackSpace")
        expect_light_row(sim, window, "0 0 0 0")
        print("keys: the switch and the light row follow")
        # The back panel's brightness follows the light: dim at 5 lux, bright at 20,000.
        sim.control("light 5")
        until("a low contrast", lambda: contrast(sim) < 40)
        dim = mean_back_brightness(sim)
        sim.control("light 20000")
        until("a high contrast", lambda: contrast(sim) > 100)
        bright = mean_back_brightness(sim)
        print("back panel: mean %.2f at 5 lux, %.2f at 20000 lux" % (dim, bright))
        assert bright > 1.5 * dim > 0, (dim, bright)
        # The switch is a physical one: a reset finds it where the person left it.
        sim.press_reset()
        sim.expect("Starting Custom", forbid=[CRASH, "Starting Zolt"])
        assert sim.control("switch").strip().splitlines()[0] == "status", sim.control("switch")
        print("switch: still at status after a reset")
        print("4 passed, 0 failed")
    except Exception:
        print(sim.tail(), file=sys.stderr)
        raise
    finally:
        sim.close()
        xvfb.terminate()
        xvfb.wait(timeout=WAIT_S)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "1")

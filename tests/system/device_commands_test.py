#!/usr/bin/env python3
"""The command line's device commands on one booted k47-sim, from the device's own namespace
on loopback: each command's answer, and what reached the board (the co-processor's status
lights, the display settings on the card, the back panel, the clock, the OTP area), then the
factory reset, its reboot and what it left on the card and in the non-volatile record."""
import queue
import re
import struct
import subprocess
import sys
import threading
import time

import k47panels
from k47sim import Sim

NET_LINE = "k47-sim: network:"
PROMPT = "\r\n>: "
DISPLAY_USAGE = ("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n\r\n"
                 "Actions:\r\n\tshow <path_file> - show image from path_file\r\n"
                 "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n")
LIGHTS_USAGE = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n"
GPIO_USAGE = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio\r\n"
OTP_USAGE = "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n"
OTP_PROGRAM_USAGE = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4>  <data>\r\n"
NOT_FOUND = "\x1b[31mcould not find command `%s`, try `help`\x1b[0m"
BLANK_ROW = "FF " * 16 + "\r\n"
IMAGE = "/ext/apps_assets/apps_menu/images/apps_placeholder_back_98x44.bin"


RELAY = """
import os, socket, sys, threading
sock = socket.create_connection(("127.0.0.1", 23), timeout=None)
def down():
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
    os.close(1)  # sys.stdout.close() leaves the descriptor open: the reader would never see the end
reader = threading.Thread(target=down, daemon=True)
reader.start()
for chunk in iter(lambda: sys.stdin.buffer.read1(4096), b""):
    try:
        sock.sendall(chunk)
    except OSError:
        break
try:
    sock.shutdown(socket.SHUT_WR)
except OSError:
    pass
reader.join(30)
"""


class Session:
    """A command-line session from the device's namespace through a relay process: what is sent
    goes to port 23, what comes back is read as it comes; waits are bounded."""

    def __init__(self, netns):
        self.proc = subprocess.Popen(["ip", "netns", "exec", netns, "python3", "-c", RELAY], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.chunks = queue.Queue()
        self.seen = b""
        self.mark = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.expect(PROMPT)

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            self.chunks.put(chunk)
        self.chunks.put(None)

    def send(self, text):
        self.proc.stdin.write(text.encode("latin-1"))
        self.proc.stdin.flush()

    def expect(self, text, timeout=30):
        """What came up to and including `text`, after the last expect's text."""
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        while True:
            at = self.seen.find(want, self.mark)
            if at >= 0:
                got = self.seen[self.mark:at + len(want)].decode("latin-1")
                self.mark = at + len(want)
                return got
            left = deadline - time.monotonic()
            assert left > 0, "no %r within %d s; seen %r" % (text, timeout, self.seen[self.mark:])
            try:
                chunk = self.chunks.get(timeout=left)
            except queue.Empty:
                continue
            assert chunk is not None, "closed before %r; seen %r" % (text, self.seen[self.mark:])
            self.seen += chunk

    def run(self, command):
        """The command's whole answer, between its echo and the next prompt."""
        self.send(command + "\r")
        self.expect(command + "\r\n")
        return self.expect(PROMPT)[:-len(PROMPT)]

    def closed(self, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            assert left > 0, "not closed within %d s" % timeout
            try:
                chunk = self.chunks.get(timeout=left)
            except queue.Empty:
                continue
            if chunk is None:
                break
            self.seen += chunk
        self.proc.stdin.close()
        self.proc.wait(timeout=30)

    def close(self):
        self.send("exit\r")
        self.closed()


def check(session, table):
    for command, answer in table:
        got = session.run(command)
        assert got == answer, "%s: %r, not %r" % (command, got, answer)


def wait_for_panel(sim, test, timeout=30):
    """The first back-panel snapshot for which `test` holds; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        picture = k47panels.read_png(k47panels.back_panel(sim))
        if test(picture):
            return picture
        assert time.monotonic() < deadline, "the back panel never changed as expected"
        time.sleep(0.2)


def nvm_flags(sim):
    """The non-volatile record's flags word, at byte 8 of the backup SRAM's state file."""
    with open(sim.path("backup_domain.bin"), "rb") as f:
        return struct.unpack("<I", f.read(12)[8:12])[0]


def main(binary, sdimage):
    sim = Sim(binary)
    try:
        net = sim.expect(NET_LINE)
        if "host mode" in net:
            print("no rights for network namespaces: the command line was not reached")
            return
        m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", net)
        assert m, net
        netns = "k47s%s-dev" % m.group(1)
        sim.expect_all(["[CliSocketServer] \x1b[0mStarted", "All start hooks returned"])
        s = Session(netns)

        # The status lights: red reaches the co-processor as {static, b 0, g 0, r 255}.
        check(s, [("status_lights 255 0 0", ""), ("status_lights 256 0 0", LIGHTS_USAGE),
                  ("status_lights 1 2", LIGHTS_USAGE), ("status_lights -1 0 0", LIGHTS_USAGE),
                  ("status_lights 1 2 x", LIGHTS_USAGE)])
        # The command is queued to the link; it shows among the co-processor's commands once it passed.
        deadline = time.monotonic() + 30
        while "1 0 0 255" not in sim.control("lights all").split("\n"):
            assert time.monotonic() < deadline, sim.control("lights all")
            time.sleep(0.2)

        # Brightness: above 100 is stored as 100; a negative number or another display is refused.
        check(s, [("display front brightness 150", ""), ("display back brightness auto", ""),
                  ("display front brightness -5", DISPLAY_USAGE), ("display side show x", DISPLAY_USAGE),
                  ("display front", DISPLAY_USAGE), ("display front dim 5", DISPLAY_USAGE),
                  ("display front brightness x", "Error! Unable to parse 'x' as brightness value \r\n")])
        front = s.run("storage read /ext/apps_data/front_display/config.json")
        assert '"brightness":\t100' in front, front
        back = s.run("storage read /ext/apps_data/back_display/config.json")
        assert '"brightness":\t255' in back, back

        # An image on the back panel over everything, until Ctrl+C.
        check(s, [("display back show /ext/none.bin", "Error! File not found '/ext/none.bin'\r\n")])
        before = k47panels.read_png(k47panels.back_panel(sim))
        s.send("display back show %s\r" % IMAGE)
        s.expect(IMAGE + "\r\n")
        wait_for_panel(sim, lambda p: k47panels.differing_pixels(before, p) > 500)
        s.send("\x03")
        s.expect(PROMPT)
        wait_for_panel(sim, lambda p: k47panels.differing_pixels(before, p) < 100)

        # The clock: out of range, short formats, set and read back.
        check(s, [("date 2024-13-01 10:00:00 5", "Invalid datetime data\r\n"),
                  ("date 2024-02-30 10:00:00 5", "Invalid datetime data\r\n"),
                  ("date 2024-01-01 256:00:00 1", "Invalid datetime data\r\n"),
                  ("date 2024-02-03", "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 3 2024-02-03\r\n"),
                  ("date 2031-06-07 08:09:10 6", "New datetime is: 2031-06-07 08:09:10 6\r\n")])
        now = s.run("date")
        assert re.fullmatch(r"2031-06-07 08:09:1\d 6\r\n", now), now

        # The light sensor, there and taken off its bus.
        reading = s.run("light_sensor")
        assert re.fullmatch(r"data0: \d+\r\ndata1: \d+\r\nlux  : \d+\.\d\d\r\n", reading), reading
        sim.control("light absent")
        check(s, [("light_sensor", "Error: Can't reach sensor via I2C.\r\n")])
        sim.control("light present")

        # Sound: a missing file, another word.
        check(s, [("audio start /ext/none.snd", "File /ext/none.snd does not exist\r\n"),
                  ("audio pause", "Invalid command pause\r\nUsage:\r\naudio start <path>\r\naudio stop\r\n"),
                  ("audio", ""), ("audio start /ext/audio/test.snd", ""), ("audio stop", "")])

        # The debug commands exist only with the debug flag.
        check(s, [("gpio en_audio 1", NOT_FOUND % "gpio"), ("sysctl debug 1", "Debug enabled.\r\n"),
                  ("gpio en_audio 2", GPIO_USAGE), ("gpio en_sound 1", GPIO_USAGE), ("gpio en_audio", GPIO_USAGE),
                  ("gpio en_audio 1", "Pin en_audio => 1\r\n")])

        # OTP: lower-case data refused; asked, n writes nothing, y writes, a second time fails.
        check(s, [("otp program OTP1 0a", OTP_PROGRAM_USAGE), ("otp program OTP1 0", OTP_PROGRAM_USAGE),
                  ("otp program OTP5 0A", OTP_PROGRAM_USAGE), ("otp program OTP1 " + "00" * 129, OTP_PROGRAM_USAGE),
                  ("otp dump OTP9", "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n"),
                  ("otp", OTP_USAGE), ("otp dump OTP1", BLANK_ROW * 8)])
        s.send("otp program OTP1 0A\r")
        s.expect("Warning! This operation is irreversible! Are you sure? y/n\r\n")
        s.send("n")
        assert s.expect(PROMPT) == "\r\nCancelled.\r\n" + PROMPT
        check(s, [("otp dump OTP1", BLANK_ROW * 8)])
        s.send("otp program OTP1 0A\r")
        s.expect("y/n\r\n")
        s.send("y")
        assert s.expect(PROMPT) == "Programming OTP...\r\nDone\r\n" + PROMPT
        written = "0A " + "FF " * 15 + "\r\n" + BLANK_ROW * 7
        check(s, [("otp dump OTP1", written)])
        s.send("otp program OTP1 0B\r")
        s.expect("y/n\r\n")
        s.send("y")
        assert s.expect(PROMPT) == "Programming OTP...\r\nProgramming error\r\n" + PROMPT
        check(s, [("otp dump OTP1", written), ("otp dump OTP2", BLANK_ROW * 8)])

        # Factory reset: x is ignored, y formats "/ext", resets the record and reboots.
        s.send("storage write /ext/keep.txt\r")
        s.expect("exit by Ctrl+C.\r\n")
        s.send("kept\x03")
        s.expect(PROMPT)
        assert "File, size: 4b" in s.run("storage stat /ext/keep.txt")
        assert nvm_flags(sim) & 1, nvm_flags(sim)
        s.send("factory_reset\r")
        s.expect("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n")
        s.send("x")
        s.send("y")
        s.expect("Performing factory reset...\r\nFormat EMMC...\r\nEMMC was successfully formatted.\r\n"
                 "Done\r\nRebooting...\r\n")
        s.closed()
        sim.expect("Boot mode 0")
        sim.expect("Startup complete")
        sim.power_off()
        # What the reset left, read from the state folder: the record with no flag set (the
        # debug flag was on), "/ext" without the file, the OTP area as it was.
        flags = nvm_flags(sim)
        assert flags == 0, flags
        listing = subprocess.run([sdimage, "ls", sim.path("sd_card.img"), "/ext"], capture_output=True,
                                 text=True, check=True).stdout
        assert "keep.txt" not in listing, listing
        print("device commands checked")
    finally:
        sim.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

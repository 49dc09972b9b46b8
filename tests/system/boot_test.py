#!/usr/bin/env python3
"""Boots k47-sim once with a fresh state folder and follows the console
through a cold boot, a warm reset, a boot with mode Update and a
backup-domain loss, checking the state files beside it: the non-volatile
record, the RTC and its first-boot marker, and the option bytes."""
import calendar
import os
import re
import select
import struct
import sys
import time

from k47sim import Sim

EXIT_POWER_OFF = 92
NVM_MAGIC = 0xB00B0005
RTC_MARKER = 4337
OPTR_PA15_PUPEN = 1 << 31
BOOT_LINES = ["Firmware version:", "Boot mode 0", "Starting "]
# The storage service brings the card up on its own thread, beside the rest of
# the start-up: the SD card answers only after the eMMC attempt.
STARTED_LINES = ["MMC init failed, trying SD card", "Startup complete"]
MOUNT_ERRORS = ["SD card init failed", "Storage bsp init failed", "Backup mount failed", "External mount failed"]
FIRMWARE_RESET = "k47-sim: the firmware reset the device"
RESET_BUTTON = "k47-sim: reset button pressed"

# backup_domain.bin: backup SRAM (the record at its start), the TAMP backup
# registers, then the RCC, RTC and option-byte words.
TAMP_AT = 2048
RTC_VALID_AT = 2048 + 128 + 4
RTC_OFFSET_AT = RTC_VALID_AT + 4
OPTR_SET_AT = RTC_OFFSET_AT + 8 + 4 + 4


def expect_boot(sim, forbid=()):
    sim.expect_in_order(BOOT_LINES, forbid=forbid)
    sim.expect_all(STARTED_LINES, forbid=list(forbid) + MOUNT_ERRORS)


def domain(sim):
    with open(sim.path("backup_domain.bin"), "rb") as f:
        return f.read()


def nvm(sim):
    magic, version, flags, boot_mode = struct.unpack_from("<IIIB", domain(sim), 0)
    return magic, version, flags, boot_mode


def rtc(sim):
    """(marker, set, the clock's reading now as seconds of the Unix epoch: the
    RTC model keeps it as an offset to the host clock)."""
    d = domain(sim)
    marker = struct.unpack_from("<I", d, TAMP_AT)[0]
    valid = struct.unpack_from("<I", d, RTC_VALID_AT)[0]
    offset = struct.unpack_from("<q", d, RTC_OFFSET_AT)[0]
    return marker, valid, offset + int(time.time())


def option_bytes(sim):
    return struct.unpack_from("<II", domain(sim), OPTR_SET_AT)


def poke(sim, offset, data):
    with open(sim.path("backup_domain.bin"), "r+b") as f:
        f.seek(offset)
        f.write(data)


def console_pty(sim):
    """The pseudo-terminal k47-sim named first thing, opened for reading."""
    line = sim.expect("k47-sim: console on ")
    return os.open(re.search(r"console on (\S+)", line).group(1), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)


def pty_read_until(fd, text, timeout=60.0):
    data = b""
    deadline = time.monotonic() + timeout
    while text.encode() not in data:
        left = deadline - time.monotonic()
        assert left > 0, "no %r on the console's pty; got %r" % (text, data[-400:])
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                data += os.read(fd, 4096)
            except BlockingIOError:
                pass
    return data


def main(binary):
    checks = []
    sim = Sim(binary, args=["--pty"])
    try:
        pty = console_pty(sim)

        # Cold boot: the first start clears the PA15 pull-up option bit and
        # resets once; then the system starts with a fresh record and the
        # clock at 2025-01-01.
        sim.expect(FIRMWARE_RESET, forbid=["Startup complete"])
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 0, 0), nvm(sim)
        marker, valid, started = rtc(sim)
        first = calendar.timegm((2025, 1, 1, 0, 0, 0))
        assert marker == RTC_MARKER and valid == 1, (marker, valid)
        assert 0 <= started - first < 60, started - first
        optr_set, optr = option_bytes(sim)
        assert optr_set == 1 and not optr & OPTR_PA15_PUPEN, hex(optr)
        checks.append("cold boot")
        pty_read_until(pty, "Startup complete")
        checks.append("console on the pty")

        # Warm reset: the record keeps what it held (a flag with no user), the
        # clock keeps running from where it was (moved a day on here, as if it
        # had been set), the option bytes stay fixed.
        poke(sim, 8, struct.pack("<I", 1 << 2))
        offset = struct.unpack_from("<q", domain(sim), RTC_OFFSET_AT)[0]
        poke(sim, RTC_OFFSET_AT, struct.pack("<q", offset + 86400))
        sim.press_reset()
        sim.expect(RESET_BUTTON)
        expect_boot(sim, forbid=[FIRMWARE_RESET])
        assert nvm(sim) == (NVM_MAGIC, 1, 1 << 2, 0), nvm(sim)
        marker, valid, now = rtc(sim)
        assert marker == RTC_MARKER, marker
        assert 0 <= now - (started + 86400) < 60, now - started  # running on, not set back
        checks.append("warm reset keeps the record and the clock")

        # Boot mode Update: the start sets Normal again and resets, without
        # starting the system; then one normal boot.
        poke(sim, 12, bytes([1]))
        sim.press_reset()
        sim.expect(RESET_BUTTON)
        sim.expect(FIRMWARE_RESET, forbid=["Boot mode", "Startup complete"])
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 1 << 2, 0), nvm(sim)
        checks.append("update mode boots normally once")

        # Backup-domain loss: the record starts over, the clock is set to
        # 2025-01-01 again, and the factory option bytes need their fix again.
        os.remove(sim.path("backup_domain.bin"))
        sim.press_reset()
        sim.expect(RESET_BUTTON)
        sim.expect(FIRMWARE_RESET, forbid=["Startup complete"])
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 0, 0), nvm(sim)
        marker, valid, now = rtc(sim)
        assert marker == RTC_MARKER and 0 <= now - first < 60, now - first
        checks.append("backup-domain loss starts over")

        code = sim.power_off()
        assert code == EXIT_POWER_OFF, code
        checks.append("power off")
        os.close(pty)
    finally:
        sim.close()
    print("%d passed, 0 failed: %s" % (len(checks), ", ".join(checks)))


if __name__ == "__main__":
    main(sys.argv[1])

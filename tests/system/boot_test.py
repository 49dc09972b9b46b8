#!/usr/bin/env python3
"""Boots k47-sim with a fresh state folder and follows the console through a
cold boot, a warm reset, a boot with mode Update and a backup-domain loss."""
import os
import struct
import sys

from k47sim import Sim

EXIT_POWER_OFF = 92
NVM_MAGIC = 0xB00B0005
BOOT_LINES = ["Firmware version:", "Boot mode 0", "Starting "]
# The storage service brings the card up on its own thread, beside the rest of
# the start-up: the SD card answers only after the eMMC attempt.
STARTED_LINES = ["MMC init failed, trying SD card", "Startup complete"]
MOUNT_ERRORS = ["SD card init failed", "Storage bsp init failed", "Backup mount failed", "External mount failed"]


def expect_boot(sim):
    sim.expect_in_order(BOOT_LINES)
    sim.expect_all(STARTED_LINES, forbid=MOUNT_ERRORS)


def nvm(sim):
    with open(sim.path("backup_domain.bin"), "rb") as f:
        magic, version, flags, boot_mode = struct.unpack("<IIIB", f.read(13))
    return magic, version, flags, boot_mode


def poke(sim, offset, data):
    with open(sim.path("backup_domain.bin"), "r+b") as f:
        f.seek(offset)
        f.write(data)


def main(binary):
    sim = Sim(binary)
    try:
        # Cold boot: a blank backup domain gives a fresh record.
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 0, 0), nvm(sim)

        # Warm reset: the record keeps what it held (a flag with no user).
        poke(sim, 8, struct.pack("<I", 1 << 2))
        sim.press_reset()
        sim.expect("k47-sim: reset button pressed")
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 1 << 2, 0), nvm(sim)

        # Boot mode Update: the start sets Normal again and resets, without
        # starting the system; then one normal boot.
        poke(sim, 12, bytes([1]))
        sim.press_reset()
        sim.expect("k47-sim: reset button pressed")
        sim.expect("k47-sim: the firmware reset the device", forbid=["Boot mode", "Startup complete"])
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 1 << 2, 0), nvm(sim)

        # Backup-domain loss: the record starts over.
        os.remove(sim.path("backup_domain.bin"))
        sim.press_reset()
        sim.expect("k47-sim: reset button pressed")
        expect_boot(sim)
        assert nvm(sim) == (NVM_MAGIC, 1, 0, 0), nvm(sim)

        code = sim.power_off()
        assert code == EXIT_POWER_OFF, code
    finally:
        sim.close()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""The SD card of k47-sim: the first boot makes a sparse card in the state
folder, carrying the default assets, and the firmware mounts it; a second boot
keeps that same card, with a file put on it in between, and leaves both volumes
clean."""
import os
import subprocess
import sys
import tempfile

from k47sim import Sim

EXIT_POWER_OFF = 92
CARD_LINES = ["Boot mode 0"]
STARTED_LINES = ["MMC init failed, trying SD card", "Startup complete"]
MOUNT_ERRORS = ["SD card init failed", "Storage bsp init failed", "Backup mount failed", "External mount failed",
                "Backup partition is too big"]
PAYLOAD = b"kept across boots\n" * 1000


def partition_offset(image, number):
    with open(image, "rb") as f:
        f.seek(446 + 16 * (number - 1) + 8)
        return int.from_bytes(f.read(4), "little") * 512


def copy_sparse(image, offset, size, out):
    """The partition at `offset` into file `out`, holes kept as holes."""
    chunk = 1 << 20
    zero = bytes(chunk)
    with open(image, "rb") as f:
        f.seek(offset)
        done = 0
        while done < size:
            data = f.read(min(chunk, size - done))
            if data != zero[:len(data)]:
                out.seek(done)
                out.write(data)
            done += len(data)
    out.truncate(size)
    out.flush()


def run(*cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    assert result.returncode == 0, "%s failed:\n%s" % (" ".join(cmd), result.stdout.decode())
    return result.stdout


def boot(sim):
    sim.expect_in_order(CARD_LINES, forbid=MOUNT_ERRORS)
    sim.expect_all(STARTED_LINES, forbid=MOUNT_ERRORS)
    # k47-sim's SIGTERM switches off once the card is idle, the first boot's default
    # settings and new folders included.
    code = sim.power_off()
    assert code == EXIT_POWER_OFF, code
    for line in sim.seen:
        for bad in MOUNT_ERRORS:
            assert bad not in line, line


def main(binary, sdimage):
    state = tempfile.mkdtemp(prefix="k47-state-")
    card = os.path.join(state, "sd_card.img")
    sim = Sim(binary, state_dir=state)
    try:
        sim.expect("k47-sim: created a 512 MiB SD card")
        boot(sim)
    finally:
        sim.close()
    st = os.stat(card)
    assert st.st_size == 512 << 20, st.st_size
    assert st.st_blocks * 512 < st.st_size // 4, "the card image is not sparse"

    # Put a file on "/ext" from outside, as a card reader would.
    with tempfile.TemporaryDirectory() as src:
        with open(os.path.join(src, "kept.bin"), "wb") as f:
            f.write(PAYLOAD)
        run(sdimage, "copy", card, src, "/ext")

    sim = Sim(binary, state_dir=state)
    try:
        boot(sim)
        assert not any("created a" in line for line in sim.seen), "the second boot made a new card"
    finally:
        sim.close()
    assert os.stat(card).st_ino == st.st_ino

    for number in (1, 2):
        offset = partition_offset(card, number)
        size = (256 << 20) if number == 1 else (512 << 20) - offset
        with tempfile.NamedTemporaryFile() as part:
            copy_sparse(card, offset, size, part)
            fsck = subprocess.run(["fsck.fat", "-n", part.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            assert fsck.returncode == 0, fsck.stdout.decode()
    out = run("mtype", "-i", "%s@@%d" % (card, partition_offset(card, 2)), "::/kept.bin")
    assert out == PAYLOAD, "the file on the card changed"

    # The new card carried the default assets: the Lottie player's wave as written, a raw animation.
    ext = "%s@@%d" % (card, partition_offset(card, 2))
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "lottie", "apps_assets",
                          "lottie_player", "wave.json")
    with open(source, "rb") as f:
        assert run("mtype", "-i", ext, "::/apps_assets/lottie_player/wave.json") == f.read(), "wave.json differs"
    anim = run("mtype", "-i", ext, "::/animations/test.anim")
    assert int.from_bytes(anim[:4], "little") == 105 and len(anim) == 28 + 3 * 72 * 16 * 72, len(anim)
    # The sound test's three folders and the Dummy application's sample.
    for folder, names in (("START", ["BEEP.SND", "RISE.SND"]), ("BACK", ["LOW.SND"]), ("OK", ["CLICK.SND"])):
        listing = sorted(line.rsplit("/", 1)[-1].upper()
                         for line in run("mdir", "-b", "-i", ext, "::/sound/" + folder).decode().split())
        assert listing == names, (folder, listing)
    for sound in ("::/sound/START/beep.snd", "::/sound/OK/click.snd", "::/audio/test.snd"):
        assert len(run("mtype", "-i", ext, sound)) > 0, sound

    subprocess.run(["rm", "-rf", state])
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

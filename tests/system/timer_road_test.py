#!/usr/bin/env python3
"""The firmware's main road on one booted k47-sim in scaled time: each milestone drives the
device through its control socket as a person would (the keys, the encoder), waits for the
console lines that say the device got there, checks the status lights and compares the panels
with frozen PNGs (k47panels: K47_FREEZE_GOLDEN=1 freezes them anew).

The road: the boot, with the loader running the start-up hooks before it serves any
application; the desktop starting the timer at the switch's Zolt position on a fresh card (its
settings file missing, so the defaults are written); the setup screens, where the owner makes
the sequence short (work and rest 5 minutes, 2 cycles, demo mode); an Interval session without
autostart: the overview, a pause, the first work period, the rest and the second work period,
each started with Start from the waiting screen, the finish, and the start screen again; Back
there, and the desktop starting the timer anew; the heap's figures from the command line after
the session."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from k47panels import assert_golden, back_panel
from k47sim import Sim, cli_session
from k47stacks import stacks_report

# Device time runs this many times faster than the host's, so timer periods pass quickly.
TIME_SCALE = "10"
CRASH = "[CRASH]"

# The status lights as the co-processor got them (preset b g r).
LIGHTS_OFF = "0 0 0 0"
LIGHTS_WORK = "1 0 0 150"
LIGHTS_REST = "1 5 150 10"

# Host seconds that cover the scenes between a period's end and the waiting screen (1 s, then
# 4 s of progress, in device time) with room to spare.
TO_NEXT_S = 1.5
# A Start that came too early (a stalled host) is ignored in the hand-off or takes the progress
# screen on to the waiting screen: it is clicked again when its effect has not come within this.
ANSWER_S = 5.0
ANSWER_TRIES = 8
# Between two keys, so each is handled before the next comes.
KEY_GAP_S = 0.1


class Milestone:
    def __init__(self, name, commands=(), lines=(), lights=None, back_golden=None, front_golden=None,
                 settle_s=0.0):
        self.name = name
        self.commands = list(commands)  # control-socket commands, in order
        self.lines = list(lines)        # console lines that must follow, in order
        self.lights = lights            # the last status-light command afterwards, or None
        self.back_golden = back_golden  # frozen pictures of the panels, or None
        self.front_golden = front_golden
        self.settle_s = settle_s        # host seconds to wait before the commands
        self.waiting = False            # the commands answer the waiting screen (see answer_waiting)


def waiting_answer(milestone):
    """A milestone whose Start answers the waiting screen after a period."""
    milestone.waiting = True
    return milestone


def clicks(key, count=1):
    return ["key %s click" % key] * count


# SetupTimer in Interval mode lists Mode, Work, Rest, Cycles, Autostart, Demo mode; the
# encoder moves down the list (Up) or back, Ok starts and ends editing a row.
SHORT_SEQUENCE = (["encoder 1"] + clicks("ok") + ["encoder -1"] * 3 + clicks("ok") +  # Work 20 -> 5
                  ["encoder 1", "encoder 1"] + clicks("ok") + ["encoder -1"] + clicks("ok") +  # Cycles 3 -> 2
                  ["encoder 1", "encoder 1"] + clicks("ok") + ["encoder 1"] + clicks("ok"))  # Demo mode on

ROAD = [
    Milestone("boot",
              # The loader runs the hooks beside the rest of the start-up, so "Startup complete"
              # may come before or after them.
              lines=["Executing system start hooks", "All start hooks returned"]),
    Milestone("start screen",
              lines=["Starting Zolt", "[W][Zolt] \x1b[0mLoading default settings"],
              lights=LIGHTS_OFF, back_golden="timer_road_start_back"),
    Milestone("setup", commands=["encoder 1"] + clicks("ok"),
              back_golden="timer_road_setup_back", front_golden="timer_road_setup_front"),
    Milestone("timer setup", commands=clicks("ok") + SHORT_SEQUENCE,
              back_golden="timer_road_setup_timer_back", front_golden="timer_road_setup_timer_front"),
    Milestone("back to start", commands=clicks("back", 2), back_golden="timer_road_start_back"),
    Milestone("first work period", commands=clicks("ok"),
              lines=["[ZoltTimer] \x1b[0mStarted"], lights=LIGHTS_WORK),
    Milestone("pause", commands=clicks("start"), lines=["Paused"], lights=LIGHTS_OFF),
    Milestone("resume", commands=clicks("start"), lines=["Resumed"], lights=LIGHTS_WORK),
    Milestone("rest", lines=["Current state: Work"]),
    waiting_answer(Milestone("rest started", settle_s=TO_NEXT_S, commands=clicks("start"), lines=["Resumed"],
                             lights=LIGHTS_REST)),
    Milestone("second work period", lines=["Current state: Rest"]),
    waiting_answer(Milestone("second work started", settle_s=TO_NEXT_S, commands=clicks("start"),
                             lines=["Resumed"], lights=LIGHTS_WORK)),
    Milestone("finish", lines=["Current state: Work"]),
    waiting_answer(Milestone("start screen again", settle_s=TO_NEXT_S, commands=clicks("start"),
                             lights=LIGHTS_OFF, back_golden="timer_road_start_back")),
    # Back on the start screen ends the timer; the desktop starts it again after its dim, and
    # this time the settings file is there.
    Milestone("timer started again", commands=clicks("back"),
              lines=["App returned: 0", "Starting Zolt"],
              back_golden="timer_road_start_back"),
]

# How long a panel may take to show what it must, once its console line is out.
PANEL_WAIT_S = 30
FREEZE_SETTLE_S = 1.0


def expect_panel(snap, name, keep_dir):
    """The panel comes to the frozen picture within PANEL_WAIT_S (frames are drawn and
    sent after the lines that announce them). Freezing takes the first snapshot, so the
    panel gets a moment to settle (the front's brightness follows the ambient light's mean)."""
    if os.environ.get("K47_FREEZE_GOLDEN") == "1":
        time.sleep(FREEZE_SETTLE_S)
    deadline = time.monotonic() + PANEL_WAIT_S
    while True:
        try:
            assert_golden(snap(), name, keep_dir)
            return
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def answer_waiting(sim, milestone, keep_dir):
    """Start on the waiting screen, clicked again while its effect (the milestone's first line,
    or the back panel's picture) has not come within ANSWER_S."""
    for _ in range(ANSWER_TRIES):
        for command in milestone.commands:
            sim.control(command)
            time.sleep(KEY_GAP_S)
        try:
            if milestone.lines:
                sim.expect(milestone.lines[0], ANSWER_S, forbid=[CRASH])
                milestone.lines = milestone.lines[1:]
            else:
                deadline = time.monotonic() + ANSWER_S
                while True:
                    try:
                        assert_golden(back_panel(sim), milestone.back_golden, keep_dir)
                        break
                    except AssertionError:
                        if time.monotonic() > deadline:
                            raise
                        time.sleep(0.2)
            return
        except AssertionError:
            if CRASH in sim.tail(5):
                raise
    raise AssertionError("the waiting screen never took Start (%s)" % milestone.name)


def front_panel(sim):
    """Path of a fresh snapshot of the front panel (the LED matrix as it shows)."""
    return sim.control("snapshot").split()[0]


def expect_lights(sim, want):
    deadline = time.monotonic() + PANEL_WAIT_S
    while sim.control("lights").strip() != want:
        if time.monotonic() > deadline:
            raise AssertionError("lights %r, not %r" % (sim.control("lights").strip(), want))
        time.sleep(0.1)


def samples_played(sim):
    return int(re.search(r"(\d+) samples played", sim.control("audio")).group(1))



# How often a session of two work periods and a rest plays each of the timer's sounds: three
# ticks and the finish sound at each period's end, the chime once the sequence is over.
SESSION_SOUNDS = {"countdown_tick.snd": 9, "countdown_finish.snd": 3, "session_completed.snd": 1}
TICKS_LATE = 2


def occurrences(data, part):
    """Where `part` starts in `data` on a sample boundary."""
    found, at = [], data.find(part)
    while at >= 0:
        if at % 2 == 0:
            found.append(at)
        at = data.find(part, at + 2)
    return found


def sounds_report(sim, sounds_dir):
    """Each of the session's sounds reached speaker.wav whole as often as the session plays
    it, and started (its first 256 samples) no more often: none cut by the speaker, none
    replayed in part. The speaker's frames follow device time, which waits for each refill,
    so this holds on a loaded host at time scale 10 too. The ticks come from the timer's own
    task: one the host holds back past a second plays two ticks back to back, the first cut
    by the second, so up to TICKS_LATE of them may be missing."""
    sim.control("audio")  # brings the file up to date
    with open(sim.path("speaker.wav"), "rb") as f:
        wav = f.read()
    assert wav[:4] == b"RIFF" and wav[36:40] == b"data", wav[:44]
    data = wav[44:]
    for name, want in SESSION_SOUNDS.items():
        least = want - (TICKS_LATE if name == "countdown_tick.snd" else 0)
        with open(os.path.join(sounds_dir, name), "rb") as f:
            sound = f.read()
        started = occurrences(data, sound[:512])
        whole = [at for at in started if data[at:at + len(sound)] == sound]
        print("speaker: %s started %d times, %d of them whole, of %d (%d samples)" %
              (name, len(started), len(whole), want, len(sound) // 2))
        assert started, "%s never reached the speaker" % name
        assert least <= len(whole) <= len(started) <= want, \
            "%s: %d started, %d whole, of %d" % (name, len(started), len(whole), want)


def main(binary, sounds_dir):
    sim = Sim(binary, env={"K47_SIM_TIME_SCALE": TIME_SCALE})
    keep_dir = tempfile.mkdtemp(prefix="k47-timer-road-")
    try:
        net_line = sim.expect("k47-sim: network:")
        sounds = 0
        for milestone in ROAD:
            time.sleep(milestone.settle_s)
            if milestone.waiting:
                answer_waiting(sim, milestone, keep_dir)
            else:
                for command in milestone.commands:
                    sim.control(command)
                    time.sleep(KEY_GAP_S)
            sim.expect_in_order(milestone.lines, forbid=[CRASH])
            if milestone.lights:
                expect_lights(sim, milestone.lights)
            if milestone.back_golden:
                expect_panel(lambda: back_panel(sim), milestone.back_golden, keep_dir)
            if milestone.front_golden:
                expect_panel(lambda: front_panel(sim), milestone.front_golden, keep_dir)
            if milestone.name == "rest":
                # The countdown ticks and the finish sound of the first period were played.
                assert samples_played(sim) > sounds
                sounds = samples_played(sim)
            print("milestone %s: ok" % milestone.name)
        # The defaults were written once, on the fresh card.
        assert sum("Loading default settings" in line for line in sim.seen) == 1
        sounds_report(sim, sounds_dir)
        heap_report(sim, net_line)
        # Snapshots are kept only when a comparison failed for good (a panel may take a few
        # tries to settle on its picture).
        shutil.rmtree(keep_dir)
        print("%d passed, 0 failed" % len(ROAD))
    except BaseException:
        # What the device said last tells a host stall from a device fault.
        sim.drain()
        print("the console's last lines:\n" + sim.tail(60))
        raise
    finally:
        sim.close()


def heap_report(sim, net_line):
    """After the whole session: the heap's free and lowest free figures, at least 30 % of it
    free at the lowest."""
    if "host mode" in net_line:
        print("heap: no rights for network namespaces, the command line was not reached")
        return
    m = re.search(r"the device is 10\.47\.(\d+)\.2 from this host", net_line)
    assert m, net_line
    out = cli_session("k47s%s-dev" % m.group(1), [("free", "Maximum pool block"), ("top 0", "\x1b[0J")])
    figures = dict(re.findall(r"(Free heap size|Total heap size|Minimum heap size): (\d+)", out))
    assert len(figures) == 3, out
    free, total, low = (int(figures[k]) for k in ("Free heap size", "Total heap size", "Minimum heap size"))
    print("heap after the session: %d free, %d at the lowest, of %d (%.1f %% and %.1f %%)" %
          (free, low, total, 100.0 * free / total, 100.0 * low / total))
    assert low * 100 >= total * 30, "less than 30 % of the heap free at the lowest"
    sim.drain()
    stacks_report(out, sim.seen)


if __name__ == "__main__":
    # The timer's sounds as the build made them for the card.
    main(sys.argv[1], sys.argv[2])

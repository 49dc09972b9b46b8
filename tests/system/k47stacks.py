"""The threads' stacks as `top` shows them: each thread's size and the least it had left."""
import re

# Every thread keeps at least this share of its stack at its lowest.
STACK_MARGIN = 0.25
TOP_ROW = re.compile(r"^(.{17}) (\S+)\s+(\S+)\s+(-?\d+)\s+0x[0-9a-fA-F]+\s+(\d+)\s+(\d+)\s")


def stacks_report(top, console=()):
    """Each thread's lowest free stack over the session: every one keeps STACK_MARGIN of its
    size. Where the firmware is built with the stack meter (K47_STACK_METER) the figures are
    the chip's frames along the calls the task took, with what the chip stacks at an
    interrupt and a switch; elsewhere the task's own host frames scaled to the device's. The
    peripheral models a register access reaches, the host's lock and wait paths and the
    dynamic linker run on the task's thread but are left out either way, as the device would
    never have them on the task's stack. The meter also writes to the console when a task went
    short, even one that has ended since (`console`: the lines the simulator printed)."""
    metered = [line[line.index("stack meter: "):] for line in console if "stack meter: " in line
               and " bytes (" in line]
    short, rows = [], 0
    for line in top.splitlines():
        m = TOP_ROW.match(line.replace("\x1b[0K", ""))
        if not m or m.group(2) == "Name":
            continue
        rows += 1
        name, size, low = m.group(2), int(m.group(5)), int(m.group(6))
        print("stack: %s %d of %d bytes left at its lowest" % (name, low, size))
        if low < size * STACK_MARGIN:
            short.append("%s %d of %d" % (name, low, size))
    assert rows > 10, top
    for m in metered:
        print(m)
    faults = []
    if short:
        faults.append("stacks under a quarter left at their lowest: " + ", ".join(short))
    if metered:
        faults.append("stacks under a quarter left on the way: " + "; ".join(m.split(" in:")[0] for m in metered))
    assert not faults, "; ".join(faults)
    print("stacks: %d threads, all with a quarter or more left at their lowest" % rows)

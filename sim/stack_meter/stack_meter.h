// The stack meter in the chip's frames: firmware built with -finstrument-functions calls
// this meter at every function's entry and exit; each call adds, and each return takes
// back, that function's frame on the chip (the device build's -fstack-usage figure, found
// by the function's host address in a table made at link time). Each kernel task keeps
// its deepest point, plus the frames the chip stacks when the task is interrupted or
// switched out at that point. The simulated kernel reports it as the task's high-water mark
// (`top`, the crash report) where the meter is built (K47_STACK_METER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim::stack_meter {

// What the chip stacks on a task's own stack at its deepest point, beyond the firmware's
// frames, when the kernel switches the task out there (the most an interrupt or a switch
// leaves on it; the handlers themselves run on the main stack): the exception entry's
// frame (r0 to r3, r12, LR, PC, xPSR) and the port's saved context (PSPLIM, EXC_RETURN, r4
// to r11); for a task that has used the FPU, also the frame's s0 to s15 and FPSCR and the
// port's s16 to s31.
constexpr uint32_t kChipSwitchBytes = 8 * 4 + 10 * 4;
constexpr uint32_t kChipSwitchFpuBytes = kChipSwitchBytes + 18 * 4 + 16 * 4;

// A function's frame on the chip, and whether its code there uses the FPU.
struct ChipFrame {
    uint32_t bytes;
    bool fpu;
};

// One task's record: its deepest point in chip bytes (its frames and the overhead above).
struct TaskMeter;

// Whether a frame table is loaded (the meter counts only then).
bool active();
// Loads the table of (host address, chip frame); replaces any loaded before. Called before
// any task starts (at start-up from the file beside the program, or by a test).
void load(std::vector<std::pair<uintptr_t, ChipFrame>> frames);
// Loads "<offset> <bytes> <fpu 0|1>" lines (hex offset from the program's start), as
// frames.py writes them; false when the file is missing or malformed.
bool load_file(const char* path);

// On a task's own thread at its start: a record the calling thread's frames count into.
// The first time the task's deepest point leaves it less than a quarter of `stack_bytes`,
// the meter writes the calls that took it there to standard error, as offsets in the
// program (addr2line -f -C -e <program> resolves them).
TaskMeter* task_started(const char* name, uint32_t stack_bytes);
// The deepest point so far, chip bytes (0 before the task ran any firmware code).
uint32_t task_peak_bytes(const TaskMeter* meter);
// Frees the record once the task is gone (its thread ended).
void task_release(TaskMeter* meter);

}  // namespace sim::stack_meter

// The seam of a stack meter in the chip's frames (sim/stack_meter): where one is linked
// into the program and has its frame table, a task's high-water mark is its figure, not
// the painted host stack's.
#pragma once

#include <cstdint>

namespace sim::kernel {

struct ChipStackMeter {
    // On the task's own thread, before its function: the task's name and stack size.
    void* (*task_started)(const char* name, uint32_t stack_bytes);
    uint32_t (*peak_bytes)(const void* meter);  // the deepest point so far, chip bytes
    void (*task_release)(void* meter);         // the task's record is gone
};

}  // namespace sim::kernel

// Defined by the meter (weak here: a program without it has none); nullptr while the meter
// has no table.
extern "C" __attribute__((weak)) const sim::kernel::ChipStackMeter* k47_chip_stack_meter(void);

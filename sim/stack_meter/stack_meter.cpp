#include "stack_meter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "sim/kernel/chip_stack.h"

extern "C" const char __ehdr_start;  // the program's ELF header: its load address, the offsets' base

namespace sim::stack_meter {

struct TaskMeter {
    std::atomic<uint32_t> peak{0};
    char name[32];
    uint32_t short_at;  // a peak above this leaves less than a quarter: the path is written once
    uint32_t size;      // and once more when a peak passes the whole stack
};

namespace {

// Open addressing over a power of two: the hot path is one hash and a short probe.
struct FrameTable {
    std::vector<uintptr_t> keys;  // 0: empty slot
    std::vector<ChipFrame> frames;
    uintptr_t mask = 0;

    ChipFrame find(uintptr_t address) const {
        for(uintptr_t i = (address >> 4) & mask;; i = (i + 1) & mask) {
            const uintptr_t key = keys[i];
            if(key == address) return frames[i];
            if(key == 0) return {0, false};  // inlined everywhere on the chip: no frame of its own
        }
    }
};

std::atomic<const FrameTable*> table{nullptr};

// A thread's place in its calls: the frames it added, so each return takes its own back.
constexpr size_t kDepthMax = 4096;
struct ThreadState {
    TaskMeter* meter;
    uint32_t switch_bytes;  // what a switch-out stacks: more once the task has used the FPU
    uint32_t bytes;
    uint32_t depth;    // calls open (the ones past kDepthMax count no frame)
    uint32_t frames[kDepthMax];
    uintptr_t functions[kDepthMax];
};

// The calls open on the thread when its task first went short of a quarter.
__attribute__((no_instrument_function, noinline)) void report_short(const ThreadState* s, uint32_t deepest) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(&__ehdr_start);
    std::fprintf(stderr, "stack meter: %s %u of %u bytes (%s) in:", s->meter->name, deepest, s->meter->size,
                 deepest > s->meter->size ? "past its stack" : "less than a quarter left");
    const uint32_t shown = std::min<uint32_t>(s->depth, kDepthMax);
    for(uint32_t i = 0; i < shown; i++) {
        std::fprintf(stderr, " %lx:%u", static_cast<unsigned long>(s->functions[i] - base), s->frames[i]);
    }
    std::fprintf(stderr, "\n");
}
// Zero at every thread's start (no constructor: no initialisation wrapper on the hot path).
thread_local ThreadState tl_state;

__attribute__((no_instrument_function)) void enter(uintptr_t function) {
    ThreadState* s = &tl_state;
    if(s->meter == nullptr) return;
    const FrameTable* t = table.load(std::memory_order_acquire);
    const ChipFrame chip = t != nullptr ? t->find(function) : ChipFrame{0, false};
    const uint32_t frame = chip.bytes;
    if(chip.fpu) s->switch_bytes = kChipSwitchFpuBytes;
    if(s->depth < kDepthMax) {
        s->frames[s->depth] = frame;
        s->functions[s->depth] = function;
    }
    s->depth++;
    s->bytes += s->depth <= kDepthMax ? frame : 0;
    const uint32_t deepest = s->bytes + s->switch_bytes;
    const uint32_t peak = s->meter->peak.load(std::memory_order_relaxed);
    if(deepest > peak) {
        s->meter->peak.store(deepest, std::memory_order_relaxed);
        if((peak <= s->meter->short_at && deepest > s->meter->short_at) ||
           (peak <= s->meter->size && deepest > s->meter->size)) {
            report_short(s, deepest);
        }
    }
}

__attribute__((no_instrument_function)) void leave() {
    ThreadState* s = &tl_state;
    if(s->meter == nullptr || s->depth == 0) return;
    s->depth--;
    if(s->depth < kDepthMax) s->bytes -= s->frames[s->depth];
}

__attribute__((no_instrument_function)) void* kernel_task_started(const char* name, uint32_t stack_bytes) {
    return task_started(name, stack_bytes);
}

__attribute__((no_instrument_function)) uint32_t kernel_task_peak(const void* meter) {
    return task_peak_bytes(static_cast<const TaskMeter*>(meter));
}

__attribute__((no_instrument_function)) void kernel_task_release(void* meter) {
    task_release(static_cast<TaskMeter*>(meter));
}

}  // namespace

const sim::kernel::ChipStackMeter kKernelMeter = {kernel_task_started, kernel_task_peak, kernel_task_release};

namespace {

// The program's own table, beside it ("<program>.frames"), made when it was linked.
struct LoadAtStart {
    LoadAtStart() {
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 8);
        if(n <= 0) return;
        std::memcpy(path + n, ".frames", 8);
        (void)load_file(path);
    }
};
const LoadAtStart load_at_start;

}  // namespace

bool active() {
    return table.load(std::memory_order_acquire) != nullptr;
}

void load(std::vector<std::pair<uintptr_t, ChipFrame>> frames) {
    auto* t = new FrameTable;
    size_t slots = 16;
    while(slots < frames.size() * 2) slots *= 2;
    t->keys.assign(slots, 0);
    t->frames.assign(slots, ChipFrame{0, false});
    t->mask = slots - 1;
    for(const auto& [address, frame] : frames) {
        uintptr_t i = (address >> 4) & t->mask;
        while(t->keys[i] != 0 && t->keys[i] != address) i = (i + 1) & t->mask;
        t->keys[i] = address;
        t->frames[i].bytes = std::max(t->frames[i].bytes, frame.bytes);
        t->frames[i].fpu = t->frames[i].fpu || frame.fpu;
    }
    // A table stays for the process's life: a thread may be reading the one before.
    table.store(t, std::memory_order_release);
}

bool load_file(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "r"), std::fclose);
    if(!f) return false;
    std::vector<std::pair<uintptr_t, ChipFrame>> frames;
    unsigned long long offset = 0;
    unsigned bytes = 0;
    unsigned fpu = 0;
    int got;
    while((got = std::fscanf(f.get(), "%llx %u %u", &offset, &bytes, &fpu)) == 3) {
        frames.emplace_back(reinterpret_cast<uintptr_t>(&__ehdr_start) + static_cast<uintptr_t>(offset),
                            ChipFrame{bytes, fpu != 0});
    }
    if(got != EOF || frames.empty()) return false;
    load(std::move(frames));
    return true;
}

TaskMeter* task_started(const char* name, uint32_t stack_bytes) {
    auto* meter = new TaskMeter;
    std::snprintf(meter->name, sizeof(meter->name), "%s", name);
    meter->short_at = stack_bytes - stack_bytes / 4;
    meter->size = stack_bytes;
    tl_state.meter = meter;
    tl_state.switch_bytes = kChipSwitchBytes;
    tl_state.bytes = 0;
    tl_state.depth = 0;
    return meter;
}

uint32_t task_peak_bytes(const TaskMeter* meter) {
    return meter->peak.load(std::memory_order_relaxed);
}

void task_release(TaskMeter* meter) {
    delete meter;
}

}  // namespace sim::stack_meter

extern "C" {

const sim::kernel::ChipStackMeter* k47_chip_stack_meter(void) {
    return sim::stack_meter::active() ? &sim::stack_meter::kKernelMeter : nullptr;
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* caller) {
    (void)caller;
    sim::stack_meter::enter(reinterpret_cast<uintptr_t>(function));
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function, void* caller) {
    (void)function;
    (void)caller;
    sim::stack_meter::leave();
}

}  // extern "C"

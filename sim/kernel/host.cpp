// The host side of a task: its thread, its painted host stack and its CPU clock.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kernel_i.h"
#include "sim/kernel/chip_stack.h"

namespace sim::kernel {

void* task_thread_entry(void* arg);

namespace {

// Host stacks are far larger than the device's: 64-bit frames, sanitizers and
// host libraries (test bodies run as tasks too).
// gcc names the sanitizer in a macro, clang in a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define HOST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define HOST_TSAN 1
#endif
#endif
#if defined(HOST_ASAN) || defined(HOST_TSAN)
constexpr size_t kHostStackBytes = 4u << 20;
constexpr size_t kHostBytesPerDeviceWord = 32;
#else
constexpr size_t kHostBytesPerDeviceWord = 16;
constexpr size_t kHostStackBytes = 1u << 20;
#endif
// The C library puts a thread's static TLS at the top of a stack it is given; the
// thread sanitizer's runtime keeps most of a megabyte there, above the task's first frame.
#if defined(HOST_TSAN)
constexpr size_t kTlsReserveBytes = 1u << 20;
#else
constexpr size_t kTlsReserveBytes = 0;
#endif

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

[[noreturn]] void host_failure(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

void host_stack_prepare(Task* t) {
    const size_t guard = page_size();
    void* mem = mmap(nullptr, kHostStackBytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
    if(mem == MAP_FAILED) host_failure("sim kernel: task stack");
    if(mprotect(mem, guard, PROT_NONE) != 0) host_failure("sim kernel: stack guard");
    auto* low = static_cast<uint8_t*>(mem) + guard;
    // Paint the part of the stack a task can plausibly reach, not all of it.
    const size_t device_bytes = static_cast<size_t>(t->depth) * sizeof(StackType_t);
    const size_t painted =
        std::min(kHostStackBytes, std::max<size_t>(64u << 10, device_bytes * 16) + kTlsReserveBytes);
    t->host_stack = mem;
    t->host_stack_size = kHostStackBytes + guard;
    t->painted_low = low + kHostStackBytes - painted;
    t->painted_size = painted;
    sim::chip::stack_paint(t->painted_low, t->painted_low + painted);
}

void host_thread_start(Task* t) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<uint8_t*>(t->host_stack) + page_size(), kHostStackBytes);
    const int rc = pthread_create(&t->thread, &attr, task_thread_entry, t);
    pthread_attr_destroy(&attr);
    if(rc != 0) {
        errno = rc;
        host_failure("sim kernel: task thread");
    }
}

// A waker may still be signalling the task's condition variable after its thread is
// gone: it holds the record, and whichever of the two lets go last frees it. The reap
// never waits for a waker (a waker descheduled on a loaded host would hold it up).
void host_thread_reap(Task* t) {
    pthread_join(t->thread, nullptr);
    task_release(t);
}

namespace {
const ChipStackMeter* chip_meter() {
    return k47_chip_stack_meter != nullptr ? k47_chip_stack_meter() : nullptr;
}
}  // namespace

void task_release(Task* t) {
    if(t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if(t->chip_meter != nullptr) chip_meter()->task_release(t->chip_meter);
    munmap(t->host_stack, t->host_stack_size);
    delete t;
}

void host_stack_meter_start(Task* t, uint8_t* entry_frame) {
    t->entry_frame = entry_frame;
    // The meter looks at the paint at every register access, so it looks no further than a
    // quarter (at least 1 KiB) past the device stack: a task that went past its stack has left
    // a mark there, as no firmware frame leaves that much of itself untouched.
    const size_t device = static_cast<size_t>(t->depth) * kHostBytesPerDeviceWord;
    const size_t reach = device + std::max<size_t>(device / 4, 1024);
    uint8_t* low = static_cast<size_t>(entry_frame - t->painted_low) > reach ? entry_frame - reach : t->painted_low;
    sim::chip::stack_meter_start(t->meter, low, entry_frame, kHostBytesPerDeviceWord);
    if(const ChipStackMeter* chip = chip_meter()) t->chip_meter = chip->task_started(t->name, static_cast<uint32_t>(t->depth * sizeof(StackType_t)));
}

// Free words left at the lowest point the task's own frames reached below its entry frame
// (sim/chip/stack_meter.h leaves out the models' and the host's wait frames). Host frames are
// larger than the device's (64-bit, sanitizer redzones), so host bytes convert to device words
// by a fixed factor.
configSTACK_DEPTH_TYPE stack_free_words(const Task* t) {
    // Idle runs no firmware code here, only the host's wait, which is not the device's:
    // none of its device stack is used.
    if(t->idle) return t->depth;
    if(t->entry_frame == nullptr) return t->depth;
    if(t->chip_meter != nullptr) {
        // The chip's frames: the firmware's along the calls it took, and what the chip stacks.
        const size_t used = chip_meter()->peak_bytes(t->chip_meter);
        const size_t used_words = (used + sizeof(StackType_t) - 1) / sizeof(StackType_t);
        return used_words >= t->depth ? 0 : static_cast<configSTACK_DEPTH_TYPE>(t->depth - used_words);
    }
    const uint8_t* lowest = sim::chip::stack_meter_deepest(t->meter);
    const uint8_t* entry = t->entry_frame;
    const size_t used_words = lowest < entry ? static_cast<size_t>(entry - lowest) / kHostBytesPerDeviceWord : 0;
    return used_words >= t->depth ? 0 : static_cast<configSTACK_DEPTH_TYPE>(t->depth - used_words);
}

// The task's CPU time in core clocks, wrapping at 32 bits like the cycle counter.
uint32_t cpu_cycles(const Task* t) {
    clockid_t clock;
    timespec ts{};
    if(pthread_getcpuclockid(t->thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
    const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    return static_cast<uint32_t>(ns * (sim::chip::kCoreClockHz / 1000000u) / 1000u);
}

}  // namespace sim::kernel

// The processor core model: interrupt masking per executing context, the NVIC
// with its dispatcher thread, SysTick, the DWT cycle counter, SRAM and the end
// of the process. Firmware reaches it only through the chip layer's registers
// and intrinsics (targets/k47/chip); simulator code (kernel port, peripheral
// models, launcher) uses this interface directly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "k47_exit_code.h"

namespace sim::chip {

// One recursive lock stands for "interrupts masked": every context that masks
// interrupts holds it, and so does the dispatcher while a handler runs. The
// kernel's own data are guarded by it too, as on a single-core chip.
class MaskLock {
public:
    void lock();
    void unlock();
    bool held() const;       // by the calling thread
    unsigned depth() const;  // nesting of the calling thread (0 when not held)
    // Releases every level, waits on `cv`, then takes them all back.
    void wait(std::condition_variable& cv);
    // Runs on the releasing thread each time it gives up its last level (and
    // before it waits), so wake-ups can be signalled outside the lock.
    using ReleaseHook = void (*)();
    void set_release_hook(ReleaseHook hook) { hook_.store(hook, std::memory_order_release); }
    template <typename Clock, typename Duration>
    void wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& when) {
        run_after();
        run_hook();
        const unsigned levels = release_all();
        {
            std::unique_lock<std::mutex> lk(mutex_, std::adopt_lock);
            cv.wait_until(lk, when);
            lk.release();
        }
        restore(levels);
    }

private:
    static void run_after();
    unsigned release_all();
    void restore(unsigned levels);
    void run_hook() {
        if(ReleaseHook hook = hook_.load(std::memory_order_acquire)) hook();
    }

    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};
    unsigned depth_ = 0;
    std::atomic<ReleaseHook> hook_{nullptr};
};

MaskLock& mask_lock();
// Host work of a model that the device's masked code must not wait for (a DMA's far end):
// `fn(arg)` runs on the calling thread once it gives up its last level of the mask lock (or
// before it waits with the levels released), once however often it was asked. False when the
// thread holds no mask, or four such works wait already: the caller does the work itself.
bool mask_lock_after_release(void (*fn)(void*), void* arg);

// Special registers of the calling context (thread).
uint32_t primask();
void set_primask(uint32_t value);
uint32_t basepri();
void set_basepri(uint32_t value);
uint32_t ipsr();                // active exception number while a handler runs, else 0
bool interrupts_masked();       // PRIMASK or BASEPRI set in this context

// Exceptions by exception number (16 + n for interrupt line n).
constexpr uint32_t kExceptionSysTick = 15;
constexpr uint32_t kExceptionPendSV = 14;
constexpr uint32_t kExceptionIrq0 = 16;
constexpr uint32_t kInterruptLines = 496;
constexpr uint32_t kExceptionCount = kExceptionIrq0 + kInterruptLines;

using Handler = void (*)();
// The vector table: what the dispatcher runs for each exception.
void vector_set(uint32_t exception, Handler handler);
Handler vector_get(uint32_t exception);

// Raising a line: sets it pending and wakes the dispatcher. Any thread, any context.
void exception_pend(uint32_t exception);
void exception_clear_pending(uint32_t exception);
bool exception_pending(uint32_t exception);
void exception_enable(uint32_t exception, bool enable);  // system exceptions are always enabled
bool exception_enabled(uint32_t exception);
bool exception_active(uint32_t exception);
void exception_set_priority(uint32_t exception, uint8_t priority);  // register value (top 4 bits)
uint8_t exception_priority(uint32_t exception);
// A line whose handler starts work that device time waits for (the audio
// interface's refill): a task the handler wakes owes that work until it blocks
// again where it was woken, and the real-time SysTick holds the time meanwhile
// (bounded). Set by the model that raises the line.
void exception_set_holds_time(uint32_t exception, bool holds);
bool exception_holds_time(uint32_t exception);
// How often such a line was raised so far (a model that raised one sees it at once, even
// when the dispatcher has already taken it).
uint64_t exception_holds_time_raises();
// Some exception is pending and enabled, so the dispatcher still has work.
bool interrupt_work_pending();
// Called by the dispatcher after every handler, with the mask lock held.
void set_dispatch_observer(void (*observer)());
// Returns once no interrupt raised so far is still to run (waits for the
// dispatcher, never spins). Not from a handler or with interrupts masked.
void interrupts_settle();
// A scope on a model's own thread (the SysTick, the scan timeline) that raises lines and
// then waits for their handlers anyway: the lines it raises wake no dispatcher; their
// handlers run on this thread at its next interrupts_settle() or at the scope's end, in the
// same order and one at a time as the dispatcher runs them (the dispatcher, when it is
// running handlers then, runs them instead). Saves the host two hand-offs per interrupt.
// Only where the thread holds no lock a handler may take (a model's own mutex); inert in
// a handler, masked or with the mask lock held.
class HandlersHere {
public:
    HandlersHere();
    ~HandlersHere();
    HandlersHere(const HandlersHere&) = delete;
    HandlersHere& operator=(const HandlersHere&) = delete;

private:
    bool active_;
};
// The preemption a thread context meets on the chip: while it runs unmasked and
// outside a handler, an enabled pending interrupt runs before its next step, and so does
// the rest of a handler that is running (its line taken a moment before). Called
// before a thread reads the time (the cycle counter), so a dispatcher the host holds
// up never lets a polled time-out pass over a completion that was already raised.
// Returns at once in a handler, masked, or with the mask lock held.
void interrupts_preempt();
// A slow host on purpose (tests): the next time `exception` is pending, the
// dispatcher stalls this long (host time, without the mask lock) before it runs
// any handler. Stalls taken so far are counted.
void dispatcher_stall_next(uint32_t exception, std::chrono::microseconds stall);
unsigned dispatcher_stalls_taken();

// Work a model does on a host thread of its own (a DMA beat, a message handed
// to a peer): device time does not move on while a model has work due, so a
// slow host slows the whole device and never lets a time-out overtake the
// model. `due` is asked with the mask lock held and may take the model's own
// lock (so the model never takes the mask lock while holding its own lock);
// it names work the model can do now, never work that waits for the device.
void model_work_register(std::function<bool()> due);
// Some registered model has work due.
bool model_work_due();
// A model's work may have ended: wakes whoever waits for the device to be
// quiet. Called without the model's own lock held.
void model_work_changed();
// A model stops being busy after handing work on (an interrupt pended, a
// request to another model, a byte another model waits for): called under
// the model's own lock in the same step that makes its `due` false, so a
// look at the device that raced with the hand-off sees it and looks again
// (each model is asked in turn, and the work may move to one already asked).
void model_work_handoff();
// Interrupt work or model work is still to be done before time may advance.
bool device_work_pending();
// Returns once neither is left (for tests of the models without the kernel; with
// the kernel, its clock's settling waits for its threads as well).
void device_settle();
// Waits on the dispatcher's and the models' signal (never spinning) until
// `done`, asked under the mask lock, holds or `bound` of host time passed;
// returns `done`'s last answer. Not from a handler or with interrupts masked.
bool device_wait_for(const std::function<bool()>& done, std::chrono::nanoseconds bound);

// SysTick's time source: the host clock (optionally scaled) or explicit wraps.
enum class SysTickMode { Real, Manual };
void systick_set_mode(SysTickMode mode);
// Device time as the real-time SysTick counts it: the sum of the periods of
// its wraps. It stands still while the wraps are held (an interrupt pending,
// model work due), so what follows it slows with the device on a slow host.
uint64_t systick_device_ns();
// Runs on the SysTick thread before each real-time wrap, without locks held, with
// the device time the wrap reaches: a model whose work follows device time (the
// audio interface's frames) does the work due by then. One listener.
using SysTickListener = void (*)(uint64_t device_ns);
void systick_set_listener(SysTickListener listener);
// Quiet stretches of the real-time SysTick (the kernel's tickless side). Before
// a wrap, with no tick pending and no model work due, the SysTick thread asks
// `quiet` (under the mask lock) how many of the coming wraps would find nothing
// due (no time-out falls at them); it lets those pass without their interrupt,
// sleeping until the wrap after them, and hands them over through `step` (under
// the mask lock) when the stretch ends. A reader of the tick takes the wraps
// passed so far first (systick_quiet_take), and a new time-out that falls
// inside the stretch ends it (systick_quiet_deadline). `busy` (the listener's
// model: audio frames follow every wrap) keeps stretches from starting.
struct SysTickQuiet {
    uint32_t (*quiet)();
    void (*step)(uint32_t wraps);
};
void systick_set_quiet(SysTickQuiet quiet);
void systick_set_listener_busy(bool (*busy)());
// Under the mask lock: the wraps of the current stretch that passed and were not
// handed over yet (0 outside a stretch).
uint32_t systick_quiet_take();
// Under the mask lock: a time-out now `wraps` wraps away; a stretch it falls inside ends.
void systick_quiet_deadline(uint32_t wraps);
// Something that follows every wrap started (audio): a stretch ends.
void systick_quiet_end();
// Models whose work follows device time at the wraps' grain (a paced serial wire): after
// each wrap, real-time or manual, `reached` gets the device time it reached (no locks
// held, before the tick's interrupt); while `busy` says so (atomics only: it is asked under
// the SysTick's and the mask lock), no quiet stretch starts. At most four.
struct SysTickFollower {
    void (*reached)(uint64_t device_ns);
    bool (*busy)();
};
void systick_add_follower(SysTickFollower follower);
// Manual mode: one counter wrap (COUNTFLAG, device time moved on by a period, the
// followers told, and the exception when TICKINT is set). Returns whether the exception
// was raised.
bool systick_wrap();
// K47_SIM_TIME_SCALE: how much faster than the host clock simulated time runs.
double time_scale();

// Core clock: the DWT cycle counter counts it in simulated time.
constexpr uint64_t kCoreClockHz = 160000000;

// Simulated time as the cycle counter sees it: the host clock (times the scale) by
// default; in manual mode it stands still until sim_time_advance_ns() moves it, so tests
// check the counter's arithmetic exactly, whatever the host is doing.
enum class SimTimeMode { Real, Manual };
void sim_time_set_mode(SimTimeMode mode);
void sim_time_advance_ns(uint64_t ns);

// SRAM block owned by the model.
void* sram_at(uint32_t address);

// Ends the process once everything written to stdout and stderr is out.
[[noreturn]] void process_end(K47ExitCode code);

}  // namespace sim::chip

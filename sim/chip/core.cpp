// Masking, per-context special registers, the NVIC state and its dispatcher.
#include "sim/chip/core.h"
#include "sim/chip/stack_meter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k47_intrinsics.h"

namespace sim::chip {
namespace {

thread_local const char tl_token = 0;  // its address names the thread

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a thread context waits at most for the handlers pending when it reads
// the time: far beyond any handler, so only a dispatcher that is gone reaches it.
constexpr auto kPreemptBound = std::chrono::seconds(60);
// How long it watches an awake dispatcher take them before it sleeps instead.
constexpr auto kPreemptWatch = std::chrono::microseconds(30);

struct Context {
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint32_t ipsr = 0;
    uint32_t control = 0;
};
thread_local Context tl_context;

bool masked(const Context& c) { return c.primask != 0 || c.basepri != 0; }

// Takes or gives one level of the mask lock when masking changes.
void remask(bool before, bool after) {
    if(!before && after) {
        mask_lock().lock();
    } else if(before && !after) {
        mask_lock().unlock();
    }
}

struct Nvic {
    std::array<std::atomic<uint8_t>, kExceptionCount> pending{};
    std::array<std::atomic<uint8_t>, kExceptionCount> enabled{};
    std::array<std::atomic<uint8_t>, kExceptionCount> active{};
    std::array<std::atomic<uint8_t>, kExceptionCount> priority{};
    std::array<std::atomic<Handler>, kExceptionCount> vectors{};
    std::atomic<uint32_t> pending_count{0};
    std::atomic<bool> dispatching{false};  // a pass of handlers is running, on whichever thread
    std::atomic<uint64_t> handled{0};
    std::atomic<void (*)()> observer{nullptr};

    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    std::atomic<bool> work{false};  // set under wake_mutex, so a sleeper cannot miss it
    // The dispatcher is running handlers or watching for the next line without sleeping, so a
    // line raised now is taken within microseconds rather than after a host wake-up.
    std::atomic<bool> hot{false};
    // Held by whoever runs the pending handlers: the dispatcher thread, or a model thread
    // that runs them itself (HandlersHere) while the dispatcher holds no claim.
    std::mutex dispatch_claim;
    std::condition_variable handled_cv;  // waited on under the mask lock (WFI)
    std::once_flag started;
};

Nvic& nvic() {
    static Nvic* n = new Nvic;  // immortal: threads still use it during exit
    return *n;
}

bool is_system(uint32_t exception) { return exception < kExceptionIrq0; }

int effective_priority(uint32_t exception) {
    if(exception == 2) return -2;  // NMI
    if(exception == 3) return -1;  // HardFault
    return nvic().priority[exception].load(std::memory_order_relaxed) >> 4;
}

bool runnable(uint32_t exception) {
    Nvic& n = nvic();
    return n.pending[exception].load(std::memory_order_acquire) &&
           (is_system(exception) || n.enabled[exception].load(std::memory_order_relaxed));
}

int select_next() {
    Nvic& n = nvic();
    if(n.pending_count.load(std::memory_order_acquire) == 0) return -1;
    int best = -1;
    int best_priority = 0;
    for(uint32_t e = 1; e < kExceptionCount; e++) {
        if(!runnable(e)) continue;
        const int p = effective_priority(e);
        if(best < 0 || p < best_priority) {
            best = static_cast<int>(e);
            best_priority = p;
        }
    }
    return best;
}

[[noreturn]] void unhandled(uint32_t exception) {
    std::fprintf(stderr, "\r\nsim: exception %u raised with no handler installed\r\n", exception);
    process_end(K47ExitCodeHalt);
}

// The test seam of a dispatcher the host holds up.
std::atomic<uint32_t> g_stall_exception{0};
std::atomic<int64_t> g_stall_us{0};
std::atomic<unsigned> g_stalls_taken{0};

void stall_if_armed() {
    uint32_t e = g_stall_exception.load(std::memory_order_acquire);
    if(e == 0 || !nvic().pending[e].load(std::memory_order_acquire)) return;
    if(!g_stall_exception.compare_exchange_strong(e, 0)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(g_stall_us.load()));
    g_stalls_taken.fetch_add(1);
}

// Runs the pending enabled handlers one at a time, most urgent first, until none is
// left. The caller holds the dispatch claim.
void run_pending_handlers() {
    Nvic& n = nvic();
    {
        // Before any pending bit is taken, so a look that finds none pending and
        // no pass running knows every handler raised so far has returned.
        n.dispatching.store(true, std::memory_order_seq_cst);
        for(;;) {
            mask_lock().lock();
            const int next = select_next();
            if(next < 0) {
                mask_lock().unlock();
                n.dispatching.store(false, std::memory_order_seq_cst);
                break;
            }
            const uint32_t e = static_cast<uint32_t>(next);
            // A stall armed for this exception holds the dispatch up just before its handler,
            // whichever thread dispatches and however late in a pass the line came.
            if(g_stall_exception.load(std::memory_order_acquire) == e) {
                mask_lock().unlock();
                stall_if_armed();
                continue;
            }
            if(n.pending[e].exchange(0, std::memory_order_acq_rel)) n.pending_count.fetch_sub(1);
            Handler handler = n.vectors[e].load(std::memory_order_acquire);
            if(handler == nullptr) unhandled(e);
            n.active[e].store(1, std::memory_order_relaxed);
            tl_context.ipsr = e;
            handler();
            // A handler that returns with interrupts still masked gives its level back.
            if(masked(tl_context)) {
                tl_context.primask = 0;
                tl_context.basepri = 0;
                mask_lock().unlock();
            }
            tl_context.ipsr = 0;
            n.active[e].store(0, std::memory_order_relaxed);
            n.handled.fetch_add(1, std::memory_order_relaxed);
            if(auto observer = n.observer.load(std::memory_order_acquire)) observer();
            n.handled_cv.notify_all();
            mask_lock().unlock();
        }
    }
}

// While lines come in quick succession (a stream over USB), the dispatcher watches for the
// next one for a while before it sleeps: waking a sleeping thread costs the host tens to
// hundreds of microseconds, and every handler in such a stream would pay it, and so would the
// threads waiting for that handler. A dispatcher woken seldom never watches.
constexpr auto kHotGap = std::chrono::microseconds(250);    // a wake this soon after a pass
constexpr auto kHotWatch = std::chrono::microseconds(40);   // keeps the dispatcher this long

void dispatcher_main() {
    Nvic& n = nvic();
    auto last_pass = std::chrono::steady_clock::time_point{};
    bool watch = false;
    n.hot.store(true, std::memory_order_seq_cst);
    for(;;) {
        if(watch) {
            const auto until = std::chrono::steady_clock::now() + kHotWatch;
            while(!n.work.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) cpu_relax();
        }
        {
            std::unique_lock<std::mutex> lk(n.wake_mutex);
            if(!n.work.load(std::memory_order_relaxed)) {
                n.hot.store(false, std::memory_order_seq_cst);
                n.wake_cv.wait(lk, [&] { return n.work.load(std::memory_order_relaxed); });
                n.hot.store(true, std::memory_order_seq_cst);
            }
            n.work.store(false, std::memory_order_relaxed);
        }
        const auto woken = std::chrono::steady_clock::now();
        watch = woken - last_pass < kHotGap;
        {
            std::lock_guard<std::mutex> claim(n.dispatch_claim);
            run_pending_handlers();
        }
        last_pass = std::chrono::steady_clock::now();
    }
}

// A thread inside a HandlersHere scope: the lines it raises do not wake the dispatcher;
// it runs their handlers itself at its next settle or at the end of the scope.
thread_local unsigned tl_here_depth = 0;
thread_local bool tl_here_owed = false;

void wake_dispatcher() {
    Nvic& n = nvic();
    std::call_once(n.started, [] { std::thread(dispatcher_main).detach(); });
    {
        std::lock_guard<std::mutex> lk(n.wake_mutex);
        n.work.store(true, std::memory_order_release);
    }
    n.wake_cv.notify_one();
}

}  // namespace

namespace {
// A few microseconds of polling on the host: longer, and a host with more threads than cores
// loses to the spinning what it gains.
constexpr unsigned kMaskSpins = 200;
}  // namespace

void MaskLock::lock() {
    if(owner_.load(std::memory_order_relaxed) == &tl_token) {
        ++depth_;
        return;
    }
    if(!mutex_.try_lock()) {
        // Masking is one instruction on the device: the host's wait for the lock is not its.
        HostFrames host;
        // A holder masks for a few instructions' worth: a short spin takes the lock as it is
        // given back, where a sleep would cost the host's wake-up of an idle core.
        bool taken = false;
        for(unsigned i = 0; i < kMaskSpins && !taken; i++) {
            cpu_relax();
            taken = mutex_.try_lock();
        }
        if(!taken) mutex_.lock();
    }
    owner_.store(&tl_token, std::memory_order_relaxed);
    depth_ = 1;
}

namespace {
// Host work a model left for the moment this thread unmasks (mask_lock_after_release).
struct AfterRelease {
    void (*fn)(void*);
    void* arg;
};
constexpr unsigned kAfterReleaseSlots = 4;
thread_local AfterRelease tl_after[kAfterReleaseSlots];
thread_local unsigned tl_after_count = 0;

void run_after_release() {
    while(tl_after_count > 0) {
        const AfterRelease work = tl_after[0];
        for(unsigned i = 1; i < tl_after_count; i++) tl_after[i - 1] = tl_after[i];
        tl_after_count--;
        work.fn(work.arg);
    }
}
}  // namespace

void MaskLock::run_after() { run_after_release(); }

bool mask_lock_after_release(void (*fn)(void*), void* arg) {
    if(!mask_lock().held()) return false;
    for(unsigned i = 0; i < tl_after_count; i++)
        if(tl_after[i].fn == fn && tl_after[i].arg == arg) return true;
    if(tl_after_count == kAfterReleaseSlots) return false;
    tl_after[tl_after_count++] = {fn, arg};
    return true;
}

void MaskLock::unlock() {
    if(--depth_ == 0) {
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
        run_hook();
        run_after_release();
    }
}

bool MaskLock::held() const { return owner_.load(std::memory_order_relaxed) == &tl_token; }

unsigned MaskLock::depth() const { return held() ? depth_ : 0; }

unsigned MaskLock::release_all() {
    const unsigned levels = depth_;
    depth_ = 0;
    owner_.store(nullptr, std::memory_order_relaxed);
    return levels;
}

void MaskLock::restore(unsigned levels) {
    owner_.store(&tl_token, std::memory_order_relaxed);
    depth_ = levels;
}

void MaskLock::wait(std::condition_variable& cv) {
    run_after_release();
    run_hook();
    const unsigned levels = release_all();
    {
        // Where the device would only save the task's registers.
        HostFrames host(kContextSaveWords);
        std::unique_lock<std::mutex> lk(mutex_, std::adopt_lock);
        cv.wait(lk);
        lk.release();
    }
    restore(levels);
}

MaskLock& mask_lock() {
    static MaskLock* lock = new MaskLock;
    return *lock;
}

uint32_t primask() { return tl_context.primask; }

void set_primask(uint32_t value) {
    const bool before = masked(tl_context);
    tl_context.primask = value & 1u;
    remask(before, masked(tl_context));
}

uint32_t basepri() { return tl_context.basepri; }

void set_basepri(uint32_t value) {
    const bool before = masked(tl_context);
    tl_context.basepri = value & 0xF0u;  // four priority bits are implemented
    remask(before, masked(tl_context));
}

uint32_t ipsr() { return tl_context.ipsr; }

bool interrupts_masked() { return masked(tl_context); }

void vector_set(uint32_t exception, Handler handler) {
    if(exception >= kExceptionCount) std::abort();
    nvic().vectors[exception].store(handler, std::memory_order_release);
}

Handler vector_get(uint32_t exception) {
    if(exception >= kExceptionCount) return nullptr;
    return nvic().vectors[exception].load(std::memory_order_acquire);
}

namespace {
std::array<std::atomic<uint8_t>, kExceptionCount>& holds_time() {
    static auto* lines = new std::array<std::atomic<uint8_t>, kExceptionCount>{};
    return *lines;
}
std::atomic<uint64_t> g_held_raises{0};
}  // namespace

void exception_set_holds_time(uint32_t exception, bool holds) {
    if(exception >= kExceptionCount) return;
    holds_time()[exception].store(holds ? 1 : 0, std::memory_order_release);
}

bool exception_holds_time(uint32_t exception) {
    return exception < kExceptionCount && holds_time()[exception].load(std::memory_order_acquire) != 0;
}

uint64_t exception_holds_time_raises() { return g_held_raises.load(std::memory_order_acquire); }

void exception_pend(uint32_t exception) {
    if(exception == 0 || exception >= kExceptionCount) return;
    if(holds_time()[exception].load(std::memory_order_acquire)) g_held_raises.fetch_add(1, std::memory_order_acq_rel);
    Nvic& n = nvic();
    if(n.pending[exception].exchange(1, std::memory_order_acq_rel) == 0) n.pending_count.fetch_add(1);
    if(!runnable(exception)) return;
    if(tl_here_depth > 0) {
        tl_here_owed = true;
        return;
    }
    wake_dispatcher();
}

void exception_clear_pending(uint32_t exception) {
    if(exception >= kExceptionCount) return;
    Nvic& n = nvic();
    if(n.pending[exception].exchange(0, std::memory_order_acq_rel)) n.pending_count.fetch_sub(1);
}

bool exception_pending(uint32_t exception) {
    return exception < kExceptionCount && nvic().pending[exception].load(std::memory_order_acquire);
}

void exception_enable(uint32_t exception, bool enable) {
    if(exception < kExceptionIrq0 || exception >= kExceptionCount) return;
    nvic().enabled[exception].store(enable ? 1 : 0, std::memory_order_release);
    if(enable && exception_pending(exception)) wake_dispatcher();
}

bool exception_enabled(uint32_t exception) {
    if(exception >= kExceptionCount) return false;
    return is_system(exception) || nvic().enabled[exception].load(std::memory_order_acquire);
}

bool exception_active(uint32_t exception) {
    return exception < kExceptionCount && nvic().active[exception].load(std::memory_order_relaxed);
}

void exception_set_priority(uint32_t exception, uint8_t priority) {
    if(exception >= kExceptionCount) return;
    nvic().priority[exception].store(priority & 0xF0u, std::memory_order_relaxed);
}

uint8_t exception_priority(uint32_t exception) {
    if(exception >= kExceptionCount) return 0;
    return nvic().priority[exception].load(std::memory_order_relaxed);
}

bool interrupt_work_pending() { return select_next() >= 0; }

void set_dispatch_observer(void (*observer)()) { nvic().observer.store(observer, std::memory_order_release); }

namespace {
// The handlers this thread raised inside its HandlersHere scope: run here when the
// dispatcher is idle; otherwise the dispatcher is woken for them (it may be between its
// last look and its sleep, so it is always woken then).
void run_owed_here() {
    if(!tl_here_owed) return;
    tl_here_owed = false;
    // Masked here (or in a handler) the handlers could not run: the dispatcher runs them.
    if(tl_context.ipsr != 0 || masked(tl_context) || mask_lock().held()) return wake_dispatcher();
    Nvic& n = nvic();
    std::unique_lock<std::mutex> claim(n.dispatch_claim, std::try_to_lock);
    if(!claim.owns_lock()) return wake_dispatcher();
    run_pending_handlers();
}
}  // namespace

HandlersHere::HandlersHere() {
    // Only a thread context that holds no mask (a model's own thread) may run handlers.
    if(tl_context.ipsr != 0 || masked(tl_context) || mask_lock().held()) {
        active_ = false;
        return;
    }
    active_ = true;
    tl_here_depth++;
}

HandlersHere::~HandlersHere() {
    if(!active_) return;
    if(--tl_here_depth == 0) run_owed_here();
}

void interrupts_settle() {
    // The dispatcher picks and runs a handler under the mask lock and signals
    // after each one, so with the lock taken and nothing pending every handler
    // raised so far is done.
    Nvic& n = nvic();
    run_owed_here();
    // Nothing pending and no pass running: every handler raised so far is
    // done, without taking the lock the firmware's critical sections hold (the
    // scan timeline asks several times a step).
    if(n.pending_count.load(std::memory_order_seq_cst) == 0 && !n.dispatching.load(std::memory_order_seq_cst)) return;
    mask_lock().lock();
    while(interrupt_work_pending()) mask_lock().wait(n.handled_cv);
    mask_lock().unlock();
}

void interrupts_preempt() {
    if(tl_context.ipsr != 0 || masked(tl_context) || mask_lock().held()) return;
    Nvic& n = nvic();
    // A line already taken whose handler still runs has preempted this thread too: only with
    // none pending and no pass running is every handler raised so far done.
    const auto outstanding = [&n] { return interrupt_work_pending() || n.dispatching.load(std::memory_order_seq_cst); };
    if(!outstanding()) return;
    // A dispatcher that is awake takes the line, and a handler ends, within microseconds:
    // watching for that costs the reader less than a sleep and a host wake-up.
    const auto until = std::chrono::steady_clock::now() + kPreemptWatch;
    while(n.hot.load(std::memory_order_acquire) && outstanding() && std::chrono::steady_clock::now() < until)
        cpu_relax();
    // Under the mask lock, which a handler holds while it runs. Bounded only so that a
    // dispatcher that never comes back cannot hang the reader.
    device_wait_for([] { return !interrupt_work_pending(); }, kPreemptBound);
}

void dispatcher_stall_next(uint32_t exception, std::chrono::microseconds stall) {
    g_stall_us.store(stall.count());
    g_stall_exception.store(exception, std::memory_order_release);
}

unsigned dispatcher_stalls_taken() { return g_stalls_taken.load(); }

namespace {
struct ModelWork {
    std::mutex m;
    std::vector<std::function<bool()>> probes;
};
ModelWork& model_work() {
    static ModelWork* w = new ModelWork;  // immortal: model threads use it during exit
    return *w;
}
}  // namespace

void model_work_register(std::function<bool()> due) {
    ModelWork& w = model_work();
    std::lock_guard<std::mutex> lk(w.m);
    w.probes.push_back(std::move(due));
}

bool model_work_due() {
    ModelWork& w = model_work();
    std::lock_guard<std::mutex> lk(w.m);
    for(const auto& due : w.probes)
        if(due()) return true;
    return false;
}

void model_work_changed() {
    // Under the mask lock, so a waiter that saw the work due and is about to
    // wait cannot miss the signal.
    Nvic& n = nvic();
    mask_lock().lock();
    if(auto observer = n.observer.load(std::memory_order_acquire)) observer();
    n.handled_cv.notify_all();
    mask_lock().unlock();
}

namespace {
std::atomic<uint64_t> g_handoffs{0};
}  // namespace

void model_work_handoff() { g_handoffs.fetch_add(1, std::memory_order_seq_cst); }

bool device_work_pending() {
    // The interrupts' side changes only under the mask lock (held here by the
    // kernel's callers), the models' side at any time: a look is a consistent
    // one when no model handed work on while it was taken.
    for(;;) {
        const uint64_t before = g_handoffs.load(std::memory_order_seq_cst);
        if(interrupt_work_pending() || model_work_due()) return true;
        if(g_handoffs.load(std::memory_order_seq_cst) == before) return false;
    }
}

void device_settle() {
    // Both the dispatcher (after each handler) and model_work_changed() signal
    // handled_cv under the mask lock.
    Nvic& n = nvic();
    mask_lock().lock();
    while(device_work_pending()) mask_lock().wait(n.handled_cv);
    mask_lock().unlock();
}

bool device_wait_for(const std::function<bool()>& done, std::chrono::nanoseconds bound) {
    Nvic& n = nvic();
    const auto until = std::chrono::steady_clock::now() + bound;
    mask_lock().lock();
    bool ok = done();
    while(!ok && std::chrono::steady_clock::now() < until) {
        mask_lock().wait_until(n.handled_cv, until);
        ok = done();
    }
    mask_lock().unlock();
    return ok;
}

void process_end(K47ExitCode code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(static_cast<int>(code));
}

}  // namespace sim::chip

// Intrinsics of the chip layer's simulator backend.
using namespace sim::chip;

extern "C" uint32_t k47_core_primask_get(void) { return primask(); }
extern "C" void k47_core_primask_set(uint32_t value) { set_primask(value); }
extern "C" uint32_t k47_core_basepri_get(void) { return basepri(); }
extern "C" void k47_core_basepri_set(uint32_t value) { set_basepri(value); }
extern "C" uint32_t k47_core_ipsr_get(void) { return ipsr(); }
extern "C" uint32_t k47_core_control_get(void) { return tl_context.control; }
extern "C" void k47_core_control_set(uint32_t value) { tl_context.control = value; }
extern "C" void k47_core_msp_set(uint32_t) {}  // the host owns the stacks
// A full barrier; a read-modify-write on one shared word is one that ThreadSanitizer follows.
extern "C" void k47_core_barrier(void) {
    static std::atomic<uint32_t> word{0};
    word.fetch_add(0, std::memory_order_seq_cst);
}

// Without a debugger: with PRIMASK set nothing can wake the core, so this is
// the halt; otherwise sleep until the dispatcher has run a handler.
extern "C" void k47_core_wfi(void) {
    if(tl_context.primask != 0) process_end(K47ExitCodeHalt);
    if(masked(tl_context)) return;
    Nvic& n = nvic();
    mask_lock().lock();
    const uint64_t seen = n.handled.load(std::memory_order_relaxed);
    while(n.handled.load(std::memory_order_relaxed) == seen) mask_lock().wait(n.handled_cv);
    mask_lock().unlock();
}

// A breakpoint with no debugger attached escalates to a fault the device never
// leaves; the simulator ends as halted.
extern "C" void k47_core_bkpt(void) {
    std::fprintf(stderr, "\r\nsim: breakpoint without a debugger\r\n");
    process_end(K47ExitCodeHalt);
}

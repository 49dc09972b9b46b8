// The core's register blocks: a host image of the private peripheral bus
// (0xE0000000-0xE00FFFFF). Plain registers are storage in the image; the
// ones that do something reach SysTick, DWT, NVIC, SCB and debug models.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "k47_device.h"
#include "sim/chip/bus.h"
#include "sim/chip/core.h"
#include "sim/chip/stack_meter.h"

namespace sim::chip {
namespace {

constexpr uint32_t kPpbBase = 0xE0000000u;
constexpr uint32_t kPpbSize = 0x00100000u;
alignas(4096) uint8_t ppb_image[kPpbSize];

using Clock = std::chrono::steady_clock;

uint32_t load_raw(uint32_t address, unsigned width) {
    uint8_t* p = &ppb_image[address - kPpbBase];
    switch(width) {
    case 1: return __atomic_load_n(p, __ATOMIC_RELAXED);
    case 2: return __atomic_load_n(reinterpret_cast<uint16_t*>(p), __ATOMIC_RELAXED);
    default: return __atomic_load_n(reinterpret_cast<uint32_t*>(p), __ATOMIC_RELAXED);
    }
}

void store_raw(uint32_t address, unsigned width, uint32_t value) {
    uint8_t* p = &ppb_image[address - kPpbBase];
    switch(width) {
    case 1: __atomic_store_n(p, static_cast<uint8_t>(value), __ATOMIC_RELAXED); break;
    case 2: __atomic_store_n(reinterpret_cast<uint16_t*>(p), static_cast<uint16_t>(value), __ATOMIC_RELAXED); break;
    default: __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_RELAXED); break;
    }
}

double read_time_scale() {
    const char* text = std::getenv("K47_SIM_TIME_SCALE");
    if(text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if(end == text || *end != '\0' || !(v > 0.0)) {
        std::fprintf(stderr, "sim: K47_SIM_TIME_SCALE must be a positive number, not \"%s\"\n", text);
        std::exit(2);
    }
    return v;
}

// Simulated nanoseconds since the model started: host time times the scale, or, in
// manual mode, a value that only sim_time_advance_ns() moves.
struct SimTime {
    std::atomic<bool> manual{false};
    std::atomic<double> manual_ns{0};
    std::atomic<double> real_offset_ns{0};  // keeps real mode going on from a manual spell
};
SimTime& sim_time() {
    static SimTime* t = new SimTime;
    return *t;
}

double host_sim_ns() {
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration<double, std::nano>(Clock::now() - origin).count() * time_scale();
}

double sim_ns() {
    SimTime& t = sim_time();
    return t.manual.load() ? t.manual_ns.load() : host_sim_ns() + t.real_offset_ns.load();
}

// DWT: CYCCNT counts core clocks while TRCENA and CYCCNTENA are both set;
// a write sets the value it counts on from.
struct Dwt {
    std::mutex m;
    uint32_t ctrl = 0;
    uint32_t demcr = 0;
    uint64_t base = 0;
    double base_ns = 0;
    bool running() const { return (ctrl & DWT_CTRL_CYCCNTENA_Msk) && (demcr & DCB_DEMCR_TRCENA_Msk); }
    uint32_t count_locked() const {
        if(!running()) return static_cast<uint32_t>(base);
        const double cycles = (sim_ns() - base_ns) * (static_cast<double>(kCoreClockHz) / 1e9);
        return static_cast<uint32_t>(base + static_cast<uint64_t>(cycles));
    }
    void rebase_locked(uint32_t value) {
        base = value;
        base_ns = sim_ns();
    }
};
Dwt& dwt() {
    static Dwt* d = new Dwt;
    return *d;
}

// SysTick: in real mode a thread wraps the counter every LOAD+1 core clocks
// of simulated time; in manual mode only systick_wrap() does.
struct SysTickModel {
    std::mutex m;
    std::condition_variable cv;
    uint32_t ctrl = 0;
    uint32_t load = 0;
    double last_wrap_ns = 0;
    SysTickMode mode = SysTickMode::Real;
    std::atomic<uint64_t> device_ns{0};  // the real-time wraps' periods, summed
    std::atomic<SysTickListener> listener{nullptr};
    bool thread_started = false;
    uint64_t generation = 0;  // bumped on every reconfiguration
    // The quiet stretch (wraps let pass without their interrupt) under way.
    std::atomic<uint32_t (*)()> quiet_probe{nullptr};
    std::atomic<void (*)(uint32_t)> quiet_step{nullptr};
    std::atomic<bool (*)()> listener_busy{nullptr};
    std::array<std::atomic<void (*)(uint64_t)>, 4> follower_reached{};
    std::array<std::atomic<bool (*)()>, 4> follower_busy{};
    std::atomic<unsigned> followers{0};
    std::atomic<bool> quiet_active{false};
    Clock::time_point quiet_first{};     // host time of its first wrap
    std::chrono::nanoseconds quiet_period{};
    uint32_t quiet_limit = 0;            // wraps it may let pass
    uint32_t quiet_taken = 0;            // wraps handed over so far
    bool quiet_end = false;
};
SysTickModel& systick() {
    static SysTickModel* s = new SysTickModel;
    return *s;
}

void followers_reached(SysTickModel& s, uint64_t device_ns) {
    const unsigned n = s.followers.load();
    for(unsigned i = 0; i < n; i++)
        if(auto f = s.follower_reached[i].load()) f(device_ns);
}

bool followers_busy(SysTickModel& s) {
    const unsigned n = s.followers.load();
    for(unsigned i = 0; i < n; i++)
        if(auto f = s.follower_busy[i].load(); f != nullptr && f()) return true;
    return false;
}

bool systick_runs(const SysTickModel& s) { return (s.ctrl & SysTick_CTRL_ENABLE_Msk) && s.mode == SysTickMode::Real; }

double systick_period_ns(const SysTickModel& s) {
    const double hz = (s.ctrl & SysTick_CTRL_CLKSOURCE_Msk) ? static_cast<double>(kCoreClockHz)
                                                             : static_cast<double>(kCoreClockHz) / 8.0;
    return (static_cast<double>(s.load & SysTick_LOAD_RELOAD_Msk) + 1.0) * 1e9 / hz;
}

void wrap_locked(SysTickModel& s) {
    s.ctrl |= SysTick_CTRL_COUNTFLAG_Msk;
    s.last_wrap_ns = sim_ns();
}

// The wraps of the quiet stretch that have passed by now and were not handed
// over yet; they count as wraps (device time, COUNTFLAG).
uint32_t quiet_take_locked(SysTickModel& s) {
    if(!s.quiet_active.load()) return 0;
    const auto now = Clock::now();
    uint32_t passed = 0;
    if(now >= s.quiet_first) {
        const auto wraps = 1 + (now - s.quiet_first) / s.quiet_period;
        passed = static_cast<uint32_t>(std::min<int64_t>(wraps, s.quiet_limit));
    }
    const uint32_t n = passed - s.quiet_taken;
    if(n == 0) return 0;
    s.quiet_taken = passed;
    s.device_ns.store(s.device_ns.load() + n * static_cast<uint64_t>(systick_period_ns(s)));
    s.ctrl |= SysTick_CTRL_COUNTFLAG_Msk;
    return n;
}

// A wait for the dispatcher or a model is re-checked at least this often
// (a reconfiguration of SysTick is seen within it).
constexpr auto kSettleBound = std::chrono::milliseconds(1);

void systick_thread() {
    SysTickModel& s = systick();
    std::unique_lock<std::mutex> lk(s.m);
    for(;;) {
        s.cv.wait(lk, [&] { return systick_runs(s); });
        const uint64_t generation = s.generation;
        const auto period = std::chrono::nanoseconds(
            static_cast<int64_t>(systick_period_ns(s) / time_scale()));
        auto next = Clock::now() + period;
        while(systick_runs(s) && s.generation == generation) {
            s.cv.wait_until(lk, next, [&] { return !systick_runs(s) || s.generation != generation; });
            if(!systick_runs(s) || s.generation != generation) break;
            if(Clock::now() < next) continue;
            // A wrap while the last one is still pending would be lost (one pending bit):
            // hold it until the handler has run, so a slow host delays ticks instead.
            // The dispatcher signals after each handler, so this waits for it, never polls.
            if((s.ctrl & SysTick_CTRL_TICKINT_Msk) && exception_pending(kExceptionSysTick)) {
                lk.unlock();
                device_wait_for([] { return !exception_pending(kExceptionSysTick); }, kSettleBound);
                lk.lock();
                continue;
            }
            // Nor does time move on while a model has work due (a DMA beat, a message
            // to a peer): a host that stalls the model stalls the device with it. Models
            // signal when their work ends; the models' probes are asked under the mask lock.
            lk.unlock();
            const bool model_idle = device_wait_for([] { return !model_work_due(); }, kSettleBound);
            lk.lock();
            if(!model_idle) continue;
            // Tickless: this wrap and the next ones at which nothing falls due pass
            // without their interrupt while the thread sleeps to the wrap after them.
            const auto quiet_probe = s.quiet_probe.load();
            const auto quiet_step = s.quiet_step.load();
            if(quiet_probe != nullptr && quiet_step != nullptr && (s.ctrl & SysTick_CTRL_TICKINT_Msk)) {
                // The stretch is set up under the mask lock, so a time-out that a task
                // sets after the kernel's answer finds it under way and ends it.
                lk.unlock();
                mask_lock().lock();
                uint32_t quiet = model_work_due() ? 0 : quiet_probe();
                lk.lock();
                const auto busy = s.listener_busy.load();
                if(!systick_runs(s) || s.generation != generation || (busy != nullptr && busy()) || followers_busy(s))
                    quiet = 0;
                if(quiet > 0) {
                    s.quiet_first = next;
                    s.quiet_period = period;
                    s.quiet_limit = quiet;
                    s.quiet_taken = 0;
                    s.quiet_end = false;
                    s.quiet_active.store(true);
                }
                lk.unlock();
                mask_lock().unlock();
                lk.lock();
                if(quiet > 0) {
                    s.cv.wait_until(lk, next + quiet * period,
                                    [&] { return !systick_runs(s) || s.generation != generation || s.quiet_end; });
                    // Hand the wraps that passed over (the mask lock first, as the kernel takes them).
                    lk.unlock();
                    mask_lock().lock();
                    lk.lock();
                    const uint32_t passed = quiet_take_locked(s);
                    s.quiet_active.store(false);
                    next = s.quiet_first + s.quiet_taken * period;
                    lk.unlock();
                    if(passed > 0) quiet_step(passed);
                    mask_lock().unlock();
                    lk.lock();
                    continue;
                }
            }
            // The models that follow device time do the work of the period that ends.
            const uint64_t reached = s.device_ns.load() + static_cast<uint64_t>(systick_period_ns(s));
            if(SysTickListener listener = s.listener.load()) {
                lk.unlock();
                listener(reached);
                lk.lock();
                if(!systick_runs(s) || s.generation != generation) break;
            }
            s.device_ns.store(reached);
            wrap_locked(s);
            if(s.followers.load() > 0) {
                lk.unlock();
                followers_reached(s, reached);
                lk.lock();
                if(!systick_runs(s) || s.generation != generation) break;
            }
            const bool tickint = s.ctrl & SysTick_CTRL_TICKINT_Msk;
            next += period;
            // After a long stall (a debugger, a suspended process) start afresh.
            const auto now = Clock::now();
            if(now > next + 100 * period) next = now + period;
            if(tickint) {
                lk.unlock();
                {
                    // The tick's handler runs on this thread while the dispatcher sleeps.
                    HandlersHere here;
                    exception_pend(kExceptionSysTick);
                }
                lk.lock();
            }
        }
    }
}

void systick_reconfigure_locked(SysTickModel& s) {
    s.generation++;
    if(systick_runs(s) && !s.thread_started) {
        s.thread_started = true;
        std::thread(systick_thread).detach();
    }
    s.cv.notify_all();
}

uint32_t systick_read(uint32_t offset) {
    SysTickModel& s = systick();
    std::lock_guard<std::mutex> lk(s.m);
    switch(offset) {
    case 0x0: {
        const uint32_t v = s.ctrl;
        s.ctrl &= ~SysTick_CTRL_COUNTFLAG_Msk;  // reading clears COUNTFLAG
        return v;
    }
    case 0x4: return s.load;
    case 0x8: {
        if(!(s.ctrl & SysTick_CTRL_ENABLE_Msk) || s.mode == SysTickMode::Manual) return 0;
        const double period = systick_period_ns(s);
        const double into = sim_ns() - s.last_wrap_ns;
        const double left = period - (into - period * static_cast<double>(static_cast<uint64_t>(into / period)));
        return static_cast<uint32_t>(left / period * static_cast<double>(s.load & SysTick_LOAD_RELOAD_Msk));
    }
    default: return static_cast<uint32_t>(kCoreClockHz / 8 / 100 - 1);  // CALIB: 10 ms of the reference clock
    }
}

void systick_write(uint32_t offset, uint32_t value) {
    SysTickModel& s = systick();
    std::lock_guard<std::mutex> lk(s.m);
    switch(offset) {
    case 0x0:
        s.ctrl = (s.ctrl & SysTick_CTRL_COUNTFLAG_Msk) |
                 (value & (SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk));
        s.last_wrap_ns = sim_ns();
        systick_reconfigure_locked(s);
        break;
    case 0x4:
        s.load = value & SysTick_LOAD_RELOAD_Msk;
        systick_reconfigure_locked(s);
        break;
    case 0x8:  // any write clears the counter and COUNTFLAG
        s.ctrl &= ~SysTick_CTRL_COUNTFLAG_Msk;
        s.last_wrap_ns = sim_ns();
        break;
    default: break;
    }
}

uint32_t bit_set_read(uint32_t word, bool (*test)(uint32_t)) {
    uint32_t v = 0;
    for(uint32_t b = 0; b < 32; b++) {
        const uint32_t line = word * 32 + b;
        if(line < kInterruptLines && test(kExceptionIrq0 + line)) v |= 1u << b;
    }
    return v;
}

template <typename F>
void bit_set_write(uint32_t word, uint32_t value, F apply) {
    for(uint32_t b = 0; b < 32; b++) {
        const uint32_t line = word * 32 + b;
        if((value & (1u << b)) && line < kInterruptLines) apply(kExceptionIrq0 + line);
    }
}

uint32_t nvic_read(uint32_t offset, unsigned width) {
    const uint32_t word = (offset & 0x7Fu) / 4;
    if(offset < 0x100) return bit_set_read(word, exception_enabled);  // ISER, ICER
    if(offset < 0x200) return bit_set_read(word, exception_pending);  // ISPR, ICPR
    if(offset < 0x280) return bit_set_read(word, exception_active);
    if(offset >= 0x300 && offset < 0x300 + kInterruptLines) {
        uint32_t v = 0;
        for(unsigned i = 0; i < width && offset - 0x300 + i < kInterruptLines; i++)
            v |= static_cast<uint32_t>(exception_priority(kExceptionIrq0 + offset - 0x300 + i)) << (8 * i);
        return v;
    }
    return load_raw(NVIC_BASE + offset, width);
}

void nvic_write(uint32_t offset, unsigned width, uint32_t value) {
    const uint32_t word = (offset & 0x7Fu) / 4;
    if(offset < 0x080) return bit_set_write(word, value, [](uint32_t e) { exception_enable(e, true); });
    if(offset < 0x100) return bit_set_write(word, value, [](uint32_t e) { exception_enable(e, false); });
    if(offset < 0x180) return bit_set_write(word, value, exception_pend);
    if(offset < 0x200) return bit_set_write(word, value, exception_clear_pending);
    if(offset < 0x280) return;  // IABR is read-only
    if(offset >= 0x300 && offset < 0x300 + kInterruptLines) {
        for(unsigned i = 0; i < width && offset - 0x300 + i < kInterruptLines; i++)
            exception_set_priority(kExceptionIrq0 + offset - 0x300 + i, static_cast<uint8_t>(value >> (8 * i)));
        return;
    }
    if(offset == 0xE00) {  // STIR
        exception_pend(kExceptionIrq0 + (value & 0x1FFu));
        return;
    }
    store_raw(NVIC_BASE + offset, width, value);
}

uint32_t vect_pending() {
    for(uint32_t e = 1; e < kExceptionCount; e++)
        if(exception_pending(e) && exception_enabled(e)) return e;
    return 0;
}

uint32_t scb_read(uint32_t offset, unsigned width) {
    switch(offset) {
    case 0x00: return 0x410FD214u;  // CPUID: Cortex-M33 r0p4
    case 0x04:
        return (ipsr() & SCB_ICSR_VECTACTIVE_Msk) | (vect_pending() << SCB_ICSR_VECTPENDING_Pos) |
               (exception_pending(kExceptionPendSV) ? SCB_ICSR_PENDSVSET_Msk : 0u) |
               (exception_pending(kExceptionSysTick) ? SCB_ICSR_PENDSTSET_Msk : 0u);
    case 0x0C: return (0xFA05u << SCB_AIRCR_VECTKEY_Pos) | (load_raw(SCB_BASE + offset, 4) & SCB_AIRCR_PRIGROUP_Msk);
    default: break;
    }
    if(offset >= 0x18 && offset < 0x24) {
        uint32_t v = 0;
        for(unsigned i = 0; i < width && offset - 0x18 + i < 12; i++)
            v |= static_cast<uint32_t>(exception_priority(4 + offset - 0x18 + i)) << (8 * i);
        return v;
    }
    return load_raw(SCB_BASE + offset, width);
}

void scb_write(uint32_t offset, unsigned width, uint32_t value) {
    switch(offset) {
    case 0x00: return;
    case 0x04:
        if(value & SCB_ICSR_PENDSVSET_Msk) exception_pend(kExceptionPendSV);
        if(value & SCB_ICSR_PENDSVCLR_Msk) exception_clear_pending(kExceptionPendSV);
        if(value & SCB_ICSR_PENDSTSET_Msk) exception_pend(kExceptionSysTick);
        if(value & SCB_ICSR_PENDSTCLR_Msk) exception_clear_pending(kExceptionSysTick);
        return;
    case 0x0C:
        if((value >> SCB_AIRCR_VECTKEY_Pos) != 0x05FAu) return;  // writes without the key are ignored
        store_raw(SCB_BASE + offset, 4, value & SCB_AIRCR_PRIGROUP_Msk);
        if(value & SCB_AIRCR_SYSRESETREQ_Msk) process_end(K47ExitCodeReset);
        return;
    default: break;
    }
    if(offset >= 0x18 && offset < 0x24) {
        for(unsigned i = 0; i < width && offset - 0x18 + i < 12; i++)
            exception_set_priority(4 + offset - 0x18 + i, static_cast<uint8_t>(value >> (8 * i)));
        return;
    }
    store_raw(SCB_BASE + offset, width, value);
}

uint32_t dcb_read(uint32_t offset, unsigned width) {
    if(offset == 0x0) return 0;  // DHCSR: C_DEBUGEN clear, no debugger attached
    if(offset == 0xC) {
        std::lock_guard<std::mutex> lk(dwt().m);
        return dwt().demcr;
    }
    return load_raw(DCB_BASE + offset, width);
}

void dcb_write(uint32_t offset, unsigned width, uint32_t value) {
    if(offset == 0x0) return;  // only a debugger sets DHCSR
    if(offset == 0xC) {
        Dwt& d = dwt();
        std::lock_guard<std::mutex> lk(d.m);
        const uint32_t now = d.count_locked();
        d.demcr = value;
        d.rebase_locked(now);
        return;
    }
    store_raw(DCB_BASE + offset, width, value);
}

uint32_t dwt_read(uint32_t offset, unsigned width) {
    // A thread that reads the time has first been preempted by what is pending, as
    // on the chip: a polled wait never sees its deadline pass over a raised completion.
    if(offset == 0x4) interrupts_preempt();
    Dwt& d = dwt();
    std::lock_guard<std::mutex> lk(d.m);
    if(offset == 0x0) return d.ctrl;
    if(offset == 0x4) return d.count_locked();
    return load_raw(DWT_BASE + offset, width);
}

void dwt_write(uint32_t offset, unsigned width, uint32_t value) {
    Dwt& d = dwt();
    std::lock_guard<std::mutex> lk(d.m);
    if(offset == 0x0) {
        const uint32_t now = d.count_locked();
        d.ctrl = value;
        d.rebase_locked(now);
        return;
    }
    if(offset == 0x4) {
        d.rebase_locked(value);
        return;
    }
    store_raw(DWT_BASE + offset, width, value);
}

bool in(uint32_t address, uint32_t base, uint32_t size) { return address >= base && address - base < size; }

uint32_t device_address(const volatile void* reg) {
    const auto host = reinterpret_cast<uintptr_t>(reg);
    const auto base = reinterpret_cast<uintptr_t>(ppb_image);
    if(host < base || host - base >= kPpbSize) {
        std::fprintf(stderr, "sim: register access outside the modelled address space\n");
        std::abort();
    }
    return kPpbBase + static_cast<uint32_t>(host - base);
}

}  // namespace

double time_scale() {
    static const double scale = read_time_scale();
    return scale;
}

void sim_time_set_mode(SimTimeMode mode) {
    SimTime& t = sim_time();
    // Both modes go on from the present value, so a running cycle counter never jumps back.
    if(mode == SimTimeMode::Manual && !t.manual.load()) {
        t.manual_ns.store(host_sim_ns() + t.real_offset_ns.load());
        t.manual.store(true);
    } else if(mode == SimTimeMode::Real && t.manual.load()) {
        t.real_offset_ns.store(t.manual_ns.load() - host_sim_ns());
        t.manual.store(false);
    }
}

void sim_time_advance_ns(uint64_t ns) {
    SimTime& t = sim_time();
    double v = t.manual_ns.load();
    while(!t.manual_ns.compare_exchange_weak(v, v + static_cast<double>(ns))) {
    }
}

void systick_set_mode(SysTickMode mode) {
    SysTickModel& s = systick();
    std::lock_guard<std::mutex> lk(s.m);
    s.mode = mode;
    systick_reconfigure_locked(s);
}

uint64_t systick_device_ns() { return systick().device_ns.load(); }

void systick_set_listener(SysTickListener listener) { systick().listener.store(listener); }

void systick_set_listener_busy(bool (*busy)()) { systick().listener_busy.store(busy); }

void systick_add_follower(SysTickFollower follower) {
    SysTickModel& s = systick();
    std::lock_guard<std::mutex> lk(s.m);
    const unsigned n = s.followers.load();
    if(n >= s.follower_reached.size()) {
        std::fprintf(stderr, "sim: more than %zu SysTick followers\n", s.follower_reached.size());
        std::abort();
    }
    s.follower_reached[n].store(follower.reached);
    s.follower_busy[n].store(follower.busy);
    s.followers.store(n + 1);
}

void systick_set_quiet(SysTickQuiet quiet) {
    SysTickModel& s = systick();
    s.quiet_probe.store(nullptr);
    s.quiet_step.store(quiet.step);
    s.quiet_probe.store(quiet.quiet);
}

uint32_t systick_quiet_take() {
    SysTickModel& s = systick();
    if(!s.quiet_active.load()) return 0;
    std::lock_guard<std::mutex> lk(s.m);
    return quiet_take_locked(s);
}

void systick_quiet_deadline(uint32_t wraps) {
    SysTickModel& s = systick();
    if(!s.quiet_active.load()) return;
    std::lock_guard<std::mutex> lk(s.m);
    // The stretch lets wraps quiet_taken + 1 .. quiet_limit pass; a time-out at one of them ends it.
    if(!s.quiet_active.load() || static_cast<uint64_t>(s.quiet_taken) + wraps > s.quiet_limit) return;
    s.quiet_end = true;
    s.cv.notify_all();
}

void systick_quiet_end() {
    SysTickModel& s = systick();
    // Always under the lock: a stretch being set up looks at the listener's model under it too.
    std::lock_guard<std::mutex> lk(s.m);
    if(!s.quiet_active.load()) return;
    s.quiet_end = true;
    s.cv.notify_all();
}

bool systick_wrap() {
    SysTickModel& s = systick();
    bool raise = false;
    uint64_t reached = 0;
    {
        std::lock_guard<std::mutex> lk(s.m);
        if(!(s.ctrl & SysTick_CTRL_ENABLE_Msk)) return false;
        reached = s.device_ns.load() + static_cast<uint64_t>(systick_period_ns(s));
        s.device_ns.store(reached);
        wrap_locked(s);
        raise = s.ctrl & SysTick_CTRL_TICKINT_Msk;
    }
    followers_reached(s, reached);
    if(raise) exception_pend(kExceptionSysTick);
    return raise;
}

}  // namespace sim::chip

using namespace sim::chip;

extern "C" volatile void* k47_chip_register_host(uint32_t address) {
    if(!in(address, kPpbBase, kPpbSize)) {
        // The peripheral spaces (sim/chip/bus.cpp).
        if(Peripheral* block = peripheral_at(address)) return block->host() + (address - block->base());
        std::fprintf(stderr, "sim: no model for the register block at 0x%08x\n", address);
        std::abort();
    }
    return &ppb_image[address - kPpbBase];
}

// A register access is one load or store on the device: the model behind it is not on the
// task's stack there.
extern "C" uint32_t k47_chip_register_read(const volatile void* reg, unsigned width) {
    HostFrames host;
    uint32_t address = 0;
    if(Peripheral* block = peripheral_of(reg, &address)) return peripheral_register_read(*block, address, width);
    const uint32_t a = device_address(reg);
    if(in(a, SysTick_BASE, 0x10)) return systick_read(a - SysTick_BASE);
    if(in(a, NVIC_BASE, 0x3F0) || a == NVIC_BASE + 0xE00) return nvic_read(a - NVIC_BASE, width);
    if(in(a, SCB_BASE, 0x90)) return scb_read(a - SCB_BASE, width);
    if(in(a, DCB_BASE, 0x10)) return dcb_read(a - DCB_BASE, width);
    if(in(a, DWT_BASE, 0x1000)) return dwt_read(a - DWT_BASE, width);
    return load_raw(a, width);
}

extern "C" void k47_chip_register_write(volatile void* reg, unsigned width, uint32_t value) {
    HostFrames host;
    uint32_t address = 0;
    if(Peripheral* block = peripheral_of(reg, &address)) return peripheral_register_write(*block, address, width, value);
    const uint32_t a = device_address(reg);
    if(in(a, SysTick_BASE, 0x10)) return systick_write(a - SysTick_BASE, value);
    if(in(a, NVIC_BASE, 0x3F0) || a == NVIC_BASE + 0xE00) return nvic_write(a - NVIC_BASE, width, value);
    if(in(a, SCB_BASE, 0x90)) return scb_write(a - SCB_BASE, width, value);
    if(in(a, DCB_BASE, 0x10)) return dcb_write(a - DCB_BASE, width, value);
    if(in(a, DWT_BASE, 0x1000)) return dwt_write(a - DWT_BASE, width, value);
    store_raw(a, width, value);
}

// TIM5 and TIM8 as the front display's scan needs them, and the scan
// timeline that moves them through simulated time (sim/chip/scan_timeline.h).
// Registers are storage except SR (write 0 to clear), EGR (UG zeroes the
// counter) and CNT, which the timeline sets at each event.
#include "sim/chip/scan_timeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/core.h"
#include "sim/chip/dma.h"
#include "sim/chip/octospi.h"

namespace sim::chip {
namespace {

constexpr uint32_t kCr1 = 0x00, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14, kCcer = 0x20, kCnt = 0x24,
                   kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34, kCcr2 = 0x38, kBdtr = 0x44;
constexpr uint64_t kTimerClockHz = 160000000;

class Tim final : public Peripheral {
public:
    explicit Tim(uint32_t base) : Peripheral(base, 0x400) {}

    void write(uint32_t offset, uint32_t value) override {
        {
            std::lock_guard<std::mutex> lk(m_);
            switch(offset) {
            case kSr: store(kSr, load(kSr) & value); break;
            case kEgr:
                if(value & TIM_EGR_UG) store(kCnt, 0);
                break;
            default: store(offset, value); break;
            }
        }
        // Starting the count or arming the compare interrupt ends an idle stretch.
        if(offset == kCr1 || offset == kDier) scan_timeline_poke();
    }

    // A stored word is one atomic access: the timeline reads the registers
    // several times a step without the lock, which only keeps SR's
    // read-modify-writes whole.
    uint32_t reg(uint32_t offset) { return load(offset); }
    void set_flags(uint32_t flags) {
        std::lock_guard<std::mutex> lk(m_);
        store(kSr, load(kSr) | flags);
    }
    void set_count(uint32_t count) { store(kCnt, count); }

private:
    std::mutex m_;
};

Tim* tim5 = nullptr;
Tim* tim8 = nullptr;

Tim& timer5() {
    // The map exists once any block is asked for; the scan asks several times a step.
    static Tim& t = (peripheral_at(TIM5_BASE), *tim5);
    return t;
}

class Timeline {
public:
    void attach(ScanListener* l) {
        std::lock_guard<std::mutex> lk(m_);
        listener_ = l;
    }
    void detach(ScanListener* l) {
        std::lock_guard<std::mutex> lk(m_);
        if(listener_ == l) listener_ = nullptr;
    }

    void start() {
        std::lock_guard<std::mutex> lk(m_);
        if(thread_.joinable()) return;
        quit_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lk(m_);
            quit_ = true;
            cv_.notify_all();
        }
        if(thread_.joinable()) thread_.join();
    }

    // Holding returns once no step runs any more.
    void hold(bool h) {
        std::unique_lock<std::mutex> lk(m_);
        hold_ = h;
        hold_after_ = 0;
        poked_ = true;
        cv_.notify_all();
        progress_.wait(lk, [&] { return !h || !stepping_; });
    }

    bool hold_after(uint64_t steps, unsigned timeout_ms) {
        std::unique_lock<std::mutex> lk(m_);
        hold_after_ = steps;
        hold_ = steps == 0;
        poked_ = true;
        cv_.notify_all();
        return progress_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return hold_ && !stepping_; });
    }

    // Something the scan waits on may have been armed: look now rather than
    // at the end of an idle stretch.
    void poke() {
        pokes_.fetch_add(1, std::memory_order_seq_cst);
        std::lock_guard<std::mutex> lk(m_);
        if(poked_) return;
        poked_ = true;
        cv_.notify_all();
    }

    ScanTimelineStats stats() {
        std::lock_guard<std::mutex> lk(m_);
        return stats_;
    }

    bool wait_steps(uint64_t steps, unsigned timeout_ms) {
        std::unique_lock<std::mutex> lk(m_);
        const uint64_t target = stats_.detailed_steps + steps;
        return progress_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                  [&] { return stats_.detailed_steps >= target; });
    }

private:
    // One step's length in ns, 0 while TIM5 does not count.
    static uint64_t step_ns() {
        Tim& t = timer5();
        if(!(t.reg(kCr1) & TIM_CR1_CEN)) return 0;
        const uint64_t counts = uint64_t{t.reg(kPsc) + 1u} * (t.reg(kArr) + 1u);
        return counts * 1000000000u / kTimerClockHz;
    }

    // Something waits on the scan: an interrupt armed or bytes to shift.
    static bool armed() {
        return (timer5().reg(kDier) & TIM_DIER_CC1IE) ||
               dma_line_interrupt_enabled(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SPI2_TX) ||
               dma_line_running(DmaController::Gpdma1, K47_GPDMA1_REQUEST_OCTOSPI1) || octospi_fifo_level() > 0;
    }

    ScanListener* listener() {
        std::lock_guard<std::mutex> lk(m_);
        return listener_;
    }

    // Whether a running channel may feed the shifter. Enabling one is a control
    // write that pokes the timeline, so the answer is looked for again only then
    // (a channel that ended by itself still answers yes: one look at it, no harm).
    bool feeding() {
        const uint64_t pokes = pokes_.load(std::memory_order_seq_cst);
        if(pokes != feeding_pokes_) {
            feeding_pokes_ = pokes;
            feeding_ = dma_line_running(DmaController::Gpdma1, K47_GPDMA1_REQUEST_OCTOSPI1);
        }
        return feeding_;
    }

    // Shifts the data clock's bytes for `ns` of simulated time, letting the
    // driver DMA refill the FIFO as it empties.
    void shift(uint64_t ns) {
        // Found empty with nothing feeding it, and nothing written since that could change
        // it (a byte into the empty FIFO or a channel's enable pokes): it stays so.
        const uint64_t pokes = pokes_.load(std::memory_order_seq_cst);
        if(pokes == idle_pokes_) return;
        const uint32_t hz = octospi_clock_hz();
        if(hz == 0) return;
        shift_credit_ += static_cast<double>(ns) * hz / 4.0 / 1e9;  // four clocks a byte
        while(shift_credit_ >= 1.0) {
            const size_t want = static_cast<size_t>(shift_credit_);
            if(octospi_fifo_level() == 0 && !feeding()) {
                // Nothing to shift and nothing to refill it.
                octospi_drained();
                shift_credit_ = 0;
                idle_pokes_ = pokes;
                return;
            }
            if(octospi_fifo_level() == 0) {
                // The bytes this stretch shifts are refilled in one go.
                octospi_take_ahead(want);
                dma_request_settled(DmaController::Gpdma1, K47_GPDMA1_REQUEST_OCTOSPI1);
                octospi_take_ahead(0);
                interrupts_settle();
                if(octospi_fifo_level() == 0) {
                    octospi_drained();
                    shift_credit_ = 0;
                    return;
                }
            }
            shift_credit_ -= static_cast<double>(octospi_shift(want));
        }
    }

    // One TIM5 step with its events in counter order.
    void step(uint64_t ns) {
        // The step waits for every handler it raises: they run on this thread while the
        // dispatcher sleeps.
        HandlersHere here;
        Tim& t5 = timer5();
        const uint32_t period = t5.reg(kArr) + 1u;
        const uint32_t cc1 = std::min(t5.reg(kCcr1), period), cc2 = std::min(t5.reg(kCcr2), period);
        ScanListener* l = listener();
        // Update: TIM5's trigger output starts TIM8's burst and triggers the scan DMA.
        t5.set_count(0);
        t5.set_flags(TIM_SR_UIF);
        Tim& t8 = *tim8;
        const bool burst = (t8.reg(kSmcr) & TIM_SMCR_SMS_Msk) == TIM_SMCR_SMS_TRIGGER &&
                           (t8.reg(kBdtr) & TIM_BDTR_MOE) && (t8.reg(kCcer) & TIM_CCER_CC4NE);
        if(l != nullptr && burst) l->scan_burst(t8.reg(kRcr) + 1u);
        dma_request_settled(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SPI2_TX);
        interrupts_settle();
        shift(ns * cc1 / period);
        // Channel 1's compare.
        t5.set_count(cc1);
        t5.set_flags(TIM_SR_CC1IF);
        if(t5.reg(kDier) & TIM_DIER_CC1IE) {
            exception_pend(kExceptionIrq0 + TIM5_IRQn);
            std::lock_guard<std::mutex> lk(m_);
            stats_.tim5_interrupts++;
        }
        interrupts_settle();
        shift(ns * (cc2 - cc1) / period);
        // Channel 2's pulse latches the row selector.
        t5.set_count(cc2);
        t5.set_flags(TIM_SR_CC2IF);
        if(l != nullptr && (t5.reg(kCcer) & TIM_CCER_CC2E)) l->scan_latch();
        shift(ns * (period - cc2) / period);
        std::lock_guard<std::mutex> lk(m_);
        stats_.steps++;
        stats_.detailed_steps++;
        stats_.time_ns += ns;
        if(hold_after_ > 0 && --hold_after_ == 0) hold_ = true;
        progress_.notify_all();
    }

    // Armed, the thread looks every millisecond of host time; idle, only when
    // the next pass is shown or when a register write may have armed the scan
    // (poke: TIM5's count or compare interrupt, a DMA channel's control, a byte
    // written to the shifter). The time of an idle stretch is counted in whole
    // passes, as it comes.
    void run() {
        constexpr uint64_t kSteps = 24;                   // a pass
        constexpr auto kTick = std::chrono::milliseconds(1);
        constexpr uint64_t kShowEveryNs = 8000000;        // an idle scan is shown every 8 ms
        const double scale = time_scale();
        auto last = std::chrono::steady_clock::now();
        double due_ns = 0;
        uint64_t since_shown_ns = kShowEveryNs;
        bool was_armed = false;
        for(;;) {
            {
                std::unique_lock<std::mutex> lk(m_);
                auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTick);
                if(!was_armed && since_shown_ns < kShowEveryNs) {
                    const double idle_ns = static_cast<double>(kShowEveryNs - since_shown_ns) - due_ns;
                    wait = std::max(wait, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double, std::nano>(idle_ns / scale)));
                }
                if(cv_.wait_for(lk, wait, [&] { return quit_ || poked_; }) && quit_) return;
                poked_ = false;
                if(hold_) {
                    last = std::chrono::steady_clock::now();
                    continue;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            due_ns += std::chrono::duration<double, std::nano>(now - last).count() * scale;
            last = now;
            const uint64_t ns = step_ns();
            if(ns == 0) {
                due_ns = 0;
                was_armed = false;
                octospi_drained();
                continue;
            }
            // A host that falls behind loses time rather than catching up in a burst.
            due_ns = std::min(due_ns, 20e6);
            uint64_t steps = static_cast<uint64_t>(due_ns / static_cast<double>(ns));
            const bool is_armed = armed();
            // The time since an idle look passed with nothing armed (an arming wakes
            // the thread at once), so its whole passes are skipped even when the
            // scan is armed now.
            if(!is_armed || !was_armed) {
                since_shown_ns += steps * ns;
                const uint64_t skipped = steps - steps % kSteps;
                steps -= skipped;
                due_ns -= static_cast<double>(skipped * ns);
                {
                    std::lock_guard<std::mutex> lk(m_);
                    stats_.steps += skipped;
                    stats_.time_ns += skipped * ns;
                }
                if(!is_armed) {
                    was_armed = false;
                    if(since_shown_ns < kShowEveryNs) continue;  // the remainder waits for the next look
                    since_shown_ns = 0;
                    steps = kSteps;
                }
            }
            was_armed = is_armed;
            {
                std::lock_guard<std::mutex> lk(m_);
                if(hold_) continue;
                stepping_ = true;
            }
            uint64_t ran = 0;
            for(; ran < steps; ran++) {
                {
                    std::lock_guard<std::mutex> lk(m_);
                    if(hold_) break;
                }
                step(ns);
            }
            {
                std::lock_guard<std::mutex> lk(m_);
                stepping_ = false;
                progress_.notify_all();
            }
            steps = ran;
            due_ns = std::max(0.0, due_ns - static_cast<double>(steps * ns));
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable progress_;
    bool quit_ = false;
    bool poked_ = false;
    bool hold_ = false;
    uint64_t hold_after_ = 0;  // detailed steps to run before holding again
    bool stepping_ = false;
    std::thread thread_;
    ScanListener* listener_ = nullptr;
    ScanTimelineStats stats_{};
    double shift_credit_ = 0;
    std::atomic<uint64_t> pokes_{0};
    uint64_t feeding_pokes_ = ~uint64_t{0};  // the pokes counted when feeding_ was looked for
    uint64_t idle_pokes_ = ~uint64_t{0};     // the pokes counted when the shifter was found idle
    bool feeding_ = false;
};

// Never destroyed: its thread may still run while the process ends.
Timeline& timeline() {
    static Timeline* t = new Timeline;
    return *t;
}

}  // namespace

void add_timer_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto t5 = std::make_unique<Tim>(TIM5_BASE);
    auto t8 = std::make_unique<Tim>(TIM8_BASE);
    tim5 = t5.get();
    tim8 = t8.get();
    blocks.push_back(std::move(t5));
    blocks.push_back(std::move(t8));
}

void scan_timeline_attach(ScanListener* listener) { timeline().attach(listener); }
void scan_timeline_detach(ScanListener* listener) { timeline().detach(listener); }
void scan_timeline_start() { timeline().start(); }
void scan_timeline_stop() { timeline().stop(); }
void scan_timeline_hold(bool hold) { timeline().hold(hold); }
bool scan_timeline_hold_after(uint64_t steps, unsigned timeout_ms) { return timeline().hold_after(steps, timeout_ms); }
void scan_timeline_poke() { timeline().poke(); }
ScanTimelineStats scan_timeline_stats() { return timeline().stats(); }
bool scan_timeline_wait_steps(uint64_t steps, unsigned timeout_ms) { return timeline().wait_steps(steps, timeout_ms); }

}  // namespace sim::chip

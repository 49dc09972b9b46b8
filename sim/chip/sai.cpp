// SAI1: block A transmits, block B and the PDM interface are storage. The
// FIFO holds its DMA request raised while it has room, so a channel in
// circular mode runs exactly as far ahead of the frames as the FIFO is deep.
// In real time the frames follow device time (SysTick's wraps): the frames of
// each period leave before its wrap, and the wrap after one that brought a
// half or complete event waits for the event's handler and for the task it
// woke to block again, so a host that holds the refill back holds the device
// with it and the sound is never cut.
#include "sim/chip/sai.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/core.h"
#include "sim/chip/dma.h"

namespace sim::chip {
namespace {

constexpr size_t kFifoDepth = 8;
// Block A's registers, as offsets in the SAI1 block.
constexpr uint32_t kCr1 = 0x04, kCr2 = 0x08, kSlotr = 0x10, kSr = 0x18, kClrfr = 0x1C, kDr = 0x20;

class Sai final : public Peripheral {
public:
    Sai() : Peripheral(SAI1_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == kSr) return flags_ | (static_cast<uint32_t>(level_code()) << SAI_xSR_FLVL_Pos);
        if(offset == kDr) return 0;
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        bool request = false;
        int edge = 0;  // +1 enabled, -1 disabled
        {
            std::lock_guard<std::mutex> lk(m_);
            switch(offset) {
            case kCr1: {
                const bool was = load(kCr1) & SAI_xCR1_SAIEN;
                store(kCr1, value);
                const bool now = value & SAI_xCR1_SAIEN;
                if(now && !was) {
                    started_ns_ = systick_device_ns();
                    sent_since_start_ = 0;
                    edge = 1;
                }
                if(!now && was) {
                    fifo_.clear();
                    edge = -1;
                }
                request = true;
                break;
            }
            case kCr2:
                if(value & SAI_xCR2_FFLUSH) fifo_.clear();
                store(kCr2, value & ~SAI_xCR2_FFLUSH);
                request = true;
                break;
            case kSr: return;
            case kClrfr: flags_ &= ~(value & SAI_xSR_OVRUDR); return;
            case kDr:
                if(fifo_.size() < kFifoDepth) fifo_.push_back(static_cast<int16_t>(value & 0xFFFFu));
                request = true;
                break;
            default: store(offset, value); return;
            }
        }
        if(edge != 0) follow_dma(edge > 0);
        // Frames follow every SysTick wrap from now on: no wrap may pass quietly.
        if(edge > 0) systick_quiet_end();
        if(request) ask_dma();
    }

    // Real time and enabled: the frames follow every wrap of the real-time SysTick.
    bool follows_wraps() {
        std::lock_guard<std::mutex> lk(m_);
        return mode_ == SaiClockMode::Real && enabled_locked();
    }

    void set_sink(SaiSink sink) {
        std::lock_guard<std::mutex> lk(m_);
        sink_ = std::move(sink);
    }

    void set_mode(SaiClockMode mode) {
        bool enabled = false;
        {
            std::lock_guard<std::mutex> lk(m_);
            if(mode == SaiClockMode::Real && mode_ != mode) {
                started_ns_ = systick_device_ns();
                sent_since_start_ = 0;
            }
            mode_ = mode;
            enabled = enabled_locked();
        }
        follow_dma(enabled);
    }

    // Real time: the frames due by `device_ns` leave, each followed by the DMA's refill of
    // the FIFO (moved on this thread while the controller's is idle), up to the first that
    // brings a half or complete event.
    void advance(uint64_t device_ns) {
        for(;;) {
            bool empty = false;
            {
                std::lock_guard<std::mutex> lk(m_);
                if(mode_ != SaiClockMode::Real || !enabled_locked()) return;
                const uint64_t into = device_ns > started_ns_ ? device_ns - started_ns_ : 0;
                const uint64_t due = static_cast<uint64_t>(static_cast<double>(into) * rate_locked() / 1e9);
                if(sent_since_start_ >= due) return;
                sent_since_start_++;
                empty = fifo_.size() < items_per_frame_locked();
            }
            const uint64_t raises = exception_holds_time_raises();
            // The first fill after the start went to the controller's thread.
            if(empty) dma_settle(DmaController::Gpdma1);
            frame();
            if(dma_wanted()) dma_request_settled(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SAI1_A);
            // A half or complete event: as on the chip, its handler (and what it starts)
            // comes before the next frame; the frames still due leave after the wrap that
            // waits for them.
            if(exception_holds_time_raises() != raises) return;
        }
    }

    // The half or complete event of the channel that feeds the block is raised and not yet
    // handled: the next wrap waits for its handler (which marks the task it wakes as owing).
    bool work_due() const {
        const uint32_t line = event_line_.load();
        return line != 0 && exception_pending(line) && exception_enabled(line);
    }

    // On the chip the DMA refills the FIFO and its half and complete handlers run between
    // two frames; here the dispatcher runs them on a host thread of its own, which a loaded
    // host may hold back for hundreds of frames unless each frame waits for them.
    void clock(uint32_t frames) {
        for(uint32_t i = 0; i < frames; i++) {
            dma_settle(DmaController::Gpdma1);
            frame();
            ask_dma();
            dma_settle(DmaController::Gpdma1);
            interrupts_settle();
        }
    }

    uint32_t rate() {
        std::lock_guard<std::mutex> lk(m_);
        return enabled_locked() ? rate_locked() : 0;
    }

    SaiStats stats() {
        std::lock_guard<std::mutex> lk(m_);
        return {frames_, underruns_};
    }

private:
    bool enabled_locked() const { return load(kCr1) & SAI_xCR1_SAIEN; }

    uint32_t rate_locked() const {
        const uint32_t cr1 = load(kCr1);
        uint32_t div = (cr1 & SAI_xCR1_MCKDIV_Msk) >> SAI_xCR1_MCKDIV_Pos;
        if(div == 0) div = 1;
        if(cr1 & SAI_xCR1_NODIV) return static_cast<uint32_t>(kCoreClockHz / div / 32);
        return static_cast<uint32_t>(kCoreClockHz / (static_cast<uint64_t>(div) * 256));
    }

    // Items a frame takes: one in mono mode, else one per slot.
    size_t items_per_frame_locked() const {
        if(load(kCr1) & SAI_xCR1_MONO) return 1;
        return ((load(kSlotr) & SAI_xSLOTR_NBSLOT_Msk) >> SAI_xSLOTR_NBSLOT_Pos) + 1;
    }

    uint32_t level_code() const {
        if(fifo_.empty()) return 0;
        if(fifo_.size() >= kFifoDepth) return 5;
        return fifo_.size() <= 2 ? 1 : fifo_.size() <= 4 ? 2 : fifo_.size() <= 6 ? 3 : 4;
    }

    bool dma_wanted() {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t cr1 = load(kCr1);
        return (cr1 & SAI_xCR1_SAIEN) && (cr1 & SAI_xCR1_DMAEN) && fifo_.size() < kFifoDepth;
    }

    // The request is a level: raised again after every item while the FIFO has room.
    void ask_dma() {
        if(dma_wanted()) dma_request(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SAI1_A);
    }

    // While the block runs in real time, the interrupt line of the channel feeding it holds
    // device time for the work its handler starts (the refill of the half just played).
    // Asked outside the block's lock: the DMA model writes the data register under its own.
    void follow_dma(bool enabled) {
        bool real = false;
        {
            std::lock_guard<std::mutex> lk(m_);
            real = mode_ == SaiClockMode::Real;
        }
        const uint32_t line = enabled && real ? dma_line_exception(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SAI1_A) : 0;
        const uint32_t before = event_line_.exchange(line);
        if(before != 0 && before != line) exception_set_holds_time(before, false);
        if(line != 0) exception_set_holds_time(line, true);
    }

    // One frame leaves the block.
    void frame() {
        SaiSink sink;
        int16_t sample = 0;
        uint32_t rate = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            if(!enabled_locked()) return;
            const size_t items = items_per_frame_locked();
            if(fifo_.size() < items) {
                underruns_++;
                flags_ |= SAI_xSR_OVRUDR;
                fifo_.clear();
            } else {
                sample = fifo_.front();
                for(size_t i = 0; i < items; i++) fifo_.pop_front();
            }
            frames_++;
            sink = sink_;
            rate = rate_locked();
        }
        if(sink) sink(sample, rate);
    }

    std::mutex m_;
    std::deque<int16_t> fifo_;
    uint32_t flags_ = 0;
    uint64_t frames_ = 0;
    uint64_t underruns_ = 0;
    uint64_t sent_since_start_ = 0;
    uint64_t started_ns_ = 0;  // device time of the start
    SaiClockMode mode_ = SaiClockMode::Real;
    std::atomic<uint32_t> event_line_{0};
    SaiSink sink_;
};

Sai* sai1 = nullptr;

Sai& model() {
    peripheral_at(SAI1_BASE);  // the map exists once any block is asked for
    return *sai1;
}

}  // namespace

void add_sai_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto b = std::make_unique<Sai>();
    sai1 = b.get();
    model_work_register([m = b.get()] { return m->work_due(); });
    systick_set_listener([](uint64_t device_ns) { sai1->advance(device_ns); });
    systick_set_listener_busy([] { return sai1->follows_wraps(); });
    blocks.push_back(std::move(b));
}

void sai_set_sink(SaiSink sink) { model().set_sink(std::move(sink)); }
void sai_set_clock_mode(SaiClockMode mode) { model().set_mode(mode); }
void sai_clock(uint32_t frames) { model().clock(frames); }
uint32_t sai_sample_rate() { return model().rate(); }
SaiStats sai_stats() { return model().stats(); }

}  // namespace sim::chip

// SAI1: block A transmits, block B and the PDM interface are storage. The
// FIFO holds its DMA request raised while it has room, so a channel in
// circular mode runs exactly as far ahead of the frames as the FIFO is deep.
#include "sim/chip/sai.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
        {
            std::lock_guard<std::mutex> lk(m_);
            switch(offset) {
            case kCr1: {
                const bool was = load(kCr1) & SAI_xCR1_SAIEN;
                store(kCr1, value);
                const bool now = value & SAI_xCR1_SAIEN;
                if(now && !was) {
                    started_ = std::chrono::steady_clock::now();
                    sent_since_start_ = 0;
                    if(mode_ == SaiClockMode::Real) start_thread_locked();
                }
                if(!now && was) fifo_.clear();
                // The clock thread sleeps while the block is off: both edges wake it, or a
                // second sound would never leave.
                if(now != was) cv_.notify_all();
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
        if(request) ask_dma();
    }

    void set_sink(SaiSink sink) {
        std::lock_guard<std::mutex> lk(m_);
        sink_ = std::move(sink);
    }

    void set_mode(SaiClockMode mode) {
        std::lock_guard<std::mutex> lk(m_);
        mode_ = mode;
        cv_.notify_all();
        if(mode == SaiClockMode::Real && enabled_locked()) start_thread_locked();
    }

    // On the chip the DMA refills the FIFO and its half and complete handlers run between
    // two frames; here the dispatcher runs them on a host thread of its own, which a loaded
    // host may hold back for hundreds of frames unless each frame waits for them.
    void clock(uint32_t frames) {
        for(uint32_t i = 0; i < frames; i++) {
            dma_settle(DmaController::Gpdma1);
            frame();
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

    // The request is a level: raised again after every item while the FIFO has room.
    void ask_dma() {
        {
            std::lock_guard<std::mutex> lk(m_);
            const uint32_t cr1 = load(kCr1);
            if(!(cr1 & SAI_xCR1_SAIEN) || !(cr1 & SAI_xCR1_DMAEN)) return;
            if(fifo_.size() >= kFifoDepth) return;
        }
        dma_request(DmaController::Gpdma1, K47_GPDMA1_REQUEST_SAI1_A);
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
        ask_dma();
    }

    void start_thread_locked() {
        if(thread_running_) return;
        thread_running_ = true;
        std::thread([this] { run(); }).detach();
    }

    // Real time: every few milliseconds the frames due since the start leave;
    // a frame that would find the FIFO empty first lets the DMA catch up.
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        while(mode_ == SaiClockMode::Real) {
            if(!enabled_locked()) {
                cv_.wait(lk);
                continue;
            }
            cv_.wait_for(lk, std::chrono::milliseconds(5));
            if(!enabled_locked() || mode_ != SaiClockMode::Real) continue;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() * time_scale();
            const uint64_t due = static_cast<uint64_t>(elapsed * rate_locked());
            while(sent_since_start_ < due && enabled_locked()) {
                sent_since_start_++;
                const bool empty = fifo_.size() < items_per_frame_locked();
                lk.unlock();
                if(empty) dma_settle(DmaController::Gpdma1);
                frame();
                lk.lock();
            }
        }
        thread_running_ = false;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int16_t> fifo_;
    uint32_t flags_ = 0;
    uint64_t frames_ = 0;
    uint64_t underruns_ = 0;
    uint64_t sent_since_start_ = 0;
    std::chrono::steady_clock::time_point started_{};
    SaiClockMode mode_ = SaiClockMode::Real;
    bool thread_running_ = false;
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
    blocks.push_back(std::move(b));
}

void sai_set_sink(SaiSink sink) { model().set_sink(std::move(sink)); }
void sai_set_clock_mode(SaiClockMode mode) { model().set_mode(mode); }
void sai_clock(uint32_t frames) { model().clock(frames); }
uint32_t sai_sample_rate() { return model().rate(); }
SaiStats sai_stats() { return model().stats(); }

}  // namespace sim::chip

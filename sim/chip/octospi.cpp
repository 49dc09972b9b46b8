// OCTOSPI1 in indirect write mode as a two-line shifter: its data register
// feeds a 32-byte FIFO that the scan timeline drains at the data clock's rate.
// Each write to DR is one byte (the firmware writes bytes only). The I/O
// manager is plain storage.
#include "sim/chip/octospi.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "k47_device.h"
#include "models_i.h"

namespace sim::chip {
namespace {

constexpr uint32_t kCr = 0x000, kDcr2 = 0x00C, kSr = 0x020, kFcr = 0x024, kDr = 0x050;
constexpr uint32_t kKernelClockHz = 160000000;

class Octospi final : public Peripheral {
public:
    Octospi() : Peripheral(OCTOSPI1_R_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == kSr) {
            // Bytes taken ahead of a shift (below) show as a full FIFO.
            const size_t level = std::min<size_t>(size_locked(), K47_OCTOSPI_FIFO_BYTES);
            uint32_t sr = static_cast<uint32_t>(level) << OCTOSPI_SR_FLEVEL_Pos;
            if(size_locked() < K47_OCTOSPI_FIFO_BYTES) sr |= OCTOSPI_SR_FTF;
            if(size_locked() != 0) sr |= OCTOSPI_SR_BUSY;
            return sr;
        }
        if(offset == kDr) return 0;
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case kSr: return;
        case kFcr: return;
        case kDr:
            // A write to a full FIFO stalls the bus on the device; here the
            // byte is taken (only the DMA and single bytes ever write).
            if(!(load(kCr) & OCTOSPI_CR_EN)) return;
            fifo_.push_back(static_cast<uint8_t>(value));
            if(size_locked() == 1) scan_timeline_poke();  // bytes to shift
            return;
        case kCr:
            if(value & OCTOSPI_CR_ABORT) clear_locked();
            store(kCr, value & ~OCTOSPI_CR_ABORT);
            return;
        default: store(offset, value); return;
        }
    }

    // The FIFO has room while DMA is enabled: GPDMA1 request 40's level, as
    // the bytes it takes before the level falls.
    uint32_t request_room() {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t cr = load(kCr);
        if(!(cr & OCTOSPI_CR_EN) || !(cr & OCTOSPI_CR_DMAEN)) return 0;
        const size_t room = K47_OCTOSPI_FIFO_BYTES + ahead_;
        return size_locked() < room ? static_cast<uint32_t>(room - size_locked()) : 0;
    }

    // A run of the DMA into DR: the bytes in one go.
    void write_each(uint32_t address, unsigned width, const uint32_t* values, size_t count) override {
        if(address - base() != kDr) return Peripheral::write_each(address, width, values, count);
        std::lock_guard<std::mutex> lk(m_);
        if(!(load(kCr) & OCTOSPI_CR_EN)) return;
        const size_t at = fifo_.size();
        fifo_.resize(at + count);
        for(size_t i = 0; i < count; i++) fifo_[at + i] = static_cast<uint8_t>(values[i]);
    }

    void set_ahead(size_t bytes) {
        std::lock_guard<std::mutex> lk(m_);
        ahead_ = bytes;
    }

    size_t shift(size_t max_bytes) {
        std::unique_lock<std::mutex> lk(m_);
        const size_t n = std::min(max_bytes, size_locked());
        if(n == 0) return 0;
        shifted_ += n;
        active_ = true;
        // The lines take the bytes where they sit (under the lock, as the FIFO changes only under it).
        if(lines_ != nullptr) lines_->octospi_bytes(fifo_.data() + head_, n);
        head_ += n;
        if(head_ == fifo_.size()) {
            clear_locked();
        } else if(head_ >= kCompactBytes) {
            fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        return n;
    }

    void drained() {
        std::lock_guard<std::mutex> lk(m_);
        if(size_locked() != 0 || !active_) return;
        active_ = false;
        if(lines_ != nullptr) lines_->octospi_idle();
    }

    size_t level() {
        std::lock_guard<std::mutex> lk(m_);
        return size_locked();
    }

    uint32_t clock_hz() {
        std::lock_guard<std::mutex> lk(m_);
        if(!(load(kCr) & OCTOSPI_CR_EN)) return 0;
        return kKernelClockHz / ((load(kDcr2) & OCTOSPI_DCR2_PRESCALER_Msk) + 1u);
    }

    uint64_t shifted() {
        std::lock_guard<std::mutex> lk(m_);
        return shifted_;
    }

    void set_lines(OctospiLines* lines) {
        std::lock_guard<std::mutex> lk(m_);
        lines_ = lines;
    }
    OctospiLines* lines() {
        std::lock_guard<std::mutex> lk(m_);
        return lines_;
    }

private:
    size_t size_locked() const { return fifo_.size() - head_; }
    void clear_locked() {
        fifo_.clear();
        head_ = 0;
    }

    std::mutex m_;
    // The FIFO's bytes are fifo_[head_..]: bytes leave from the front by moving head_; the
    // store is emptied whenever the FIFO runs dry and moved down once that many have left.
    static constexpr size_t kCompactBytes = 4096;
    std::vector<uint8_t> fifo_;
    size_t head_ = 0;
    size_t ahead_ = 0;  // room beyond the FIFO for the bytes the next shift takes out
    bool active_ = false;
    uint64_t shifted_ = 0;
    OctospiLines* lines_ = nullptr;
};

Octospi* octospi = nullptr;

Octospi& model() {
    // The map exists once any block is asked for; the scan asks several times a step.
    static Octospi& m = (peripheral_at(OCTOSPI1_R_BASE), *octospi);
    return m;
}

}  // namespace

void add_octospi_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto o = std::make_unique<Octospi>();
    octospi = o.get();
    Octospi* raw = o.get();
    dma_room_install(DmaController::Gpdma1, K47_GPDMA1_REQUEST_OCTOSPI1, [raw] { return raw->request_room(); });
    blocks.push_back(std::move(o));
    blocks.push_back(std::make_unique<Peripheral>(OCTOSPIM_BASE, 0x400));
}

void octospi_attach(OctospiLines* lines) { model().set_lines(lines); }

void octospi_detach(OctospiLines* lines) {
    if(model().lines() == lines) model().set_lines(nullptr);
}

size_t octospi_shift(size_t max_bytes) { return model().shift(max_bytes); }
void octospi_drained() { model().drained(); }
void octospi_take_ahead(size_t bytes) { model().set_ahead(bytes); }
size_t octospi_fifo_level() { return model().level(); }
uint32_t octospi_clock_hz() { return model().clock_hz(); }
uint64_t octospi_bytes_shifted() { return model().shifted(); }

}  // namespace sim::chip

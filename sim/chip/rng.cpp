// RNG: CR is storage; SR reports data ready and the error states; DR hands
// out one word per read while data is ready.
#include <sys/random.h>

#include <deque>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/rng.h"

namespace sim::chip {
namespace {

constexpr uint32_t kCr = 0x00, kSr = 0x04, kDr = 0x08;
// Counts DR reads made after SEIS is cleared. The 12th still returns 0, so the 13th is the first
// that can deliver a word.
constexpr uint32_t kSeedFlushReads = 12;

// Asks the RCC model afresh on each call, so gating the RNG clock drops DRDY at the next SR read.
// Through ready_locked() this runs with m_ held.
bool bus_clock_on() {
    Peripheral* rcc = peripheral_at(RCC_BASE);
    return rcc != nullptr && (rcc->read(0x8C) & RCC_AHB2ENR1_RNGEN);
}

class Rng final : public Peripheral {
public:
    Rng() : Peripheral(RNG_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case kSr: {
            // The status is taken before the countdown, so the read that ends the error still
            // reports it. After fail_clock(2), two SR reads show CECS and the third does not; CEIS
            // stays set until it is written 0.
            const uint32_t v = status_locked();
            if(clock_error_reads_ > 0 && --clock_error_reads_ == 0) clock_current_ = false;
            return v;
        }
        case kDr: return data_locked();
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == kSr) {
            // The interrupt flags clear on writing 0; the rest is read-only.
            if(!(value & RNG_SR_CEIS)) clock_flag_ = false;
            // This alone does not end a seed error: SECS stays set until data_locked() has counted
            // the flush reads.
            if(!(value & RNG_SR_SEIS)) seed_flag_ = false;
            return;
        }
        if(offset == kDr) return;
        store(offset, value);
    }

    void script(const std::vector<uint32_t>& words) {
        std::lock_guard<std::mutex> lk(m_);
        scripted_.insert(scripted_.end(), words.begin(), words.end());
    }

    void fail_seed() {
        std::lock_guard<std::mutex> lk(m_);
        seed_current_ = true;
        seed_flag_ = true;
        // A new failure in the middle of a flush starts the count again from zero.
        flush_reads_ = 0;
    }

    void fail_clock(uint32_t reads) {
        std::lock_guard<std::mutex> lk(m_);
        // With reads == 0 only the latched CEIS is raised, and data stays ready.
        clock_current_ = reads > 0;
        clock_flag_ = true;
        clock_error_reads_ = reads;
    }

    uint32_t delivered() {
        std::lock_guard<std::mutex> lk(m_);
        return delivered_;
    }

    uint32_t reads() {
        std::lock_guard<std::mutex> lk(m_);
        return reads_;
    }

private:
    // The latched flags are not tested here: a leftover CEIS or SEIS does not hold data back, only
    // a current error does.
    bool ready_locked() const {
        return (load(kCr) & RNG_CR_RNGEN) && bus_clock_on() && !clock_current_ && !seed_current_;
    }

    uint32_t status_locked() const {
        uint32_t v = 0;
        if(ready_locked()) v |= RNG_SR_DRDY;
        if(clock_current_) v |= RNG_SR_CECS;
        if(seed_current_) v |= RNG_SR_SECS;
        if(clock_flag_) v |= RNG_SR_CEIS;
        if(seed_flag_) v |= RNG_SR_SEIS;
        return v;
    }

    uint32_t data_locked() {
        // Counts every DR read, including those that return 0; delivered_ counts only reads that
        // hand out a word.
        reads_++;
        if(seed_current_) {
            // The pipeline is flushed by reads made after the flag was cleared.
            if(!seed_flag_ && ++flush_reads_ >= kSeedFlushReads) seed_current_ = false;
            return 0;
        }
        // Returning here leaves the scripted words queued, so none is lost to a read made too
        // early.
        if(!ready_locked()) return 0;
        delivered_++;
        if(!scripted_.empty()) {
            const uint32_t w = scripted_.front();
            scripted_.pop_front();
            return w;
        }
        uint32_t w = 0;
        // getrandom() can fail or be interrupted by a signal, so it is repeated until the whole
        // word is filled.
        while(getrandom(&w, sizeof(w), 0) != static_cast<ssize_t>(sizeof(w))) {
        }
        return w;
    }

    std::mutex m_;
    std::deque<uint32_t> scripted_;
    bool clock_current_ = false;
    bool clock_flag_ = false;
    uint32_t clock_error_reads_ = 0;
    bool seed_current_ = false;
    bool seed_flag_ = false;
    uint32_t flush_reads_ = 0;
    uint32_t delivered_ = 0;
    uint32_t reads_ = 0;
};

// Not owned: the block list passed to add_rng_models() holds the object.
Rng* rng_model = nullptr;

Rng& rng() {
    peripheral_at(RNG_BASE);  // the map exists once any block is asked for
    return *rng_model;
}

}  // namespace

void add_rng_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto r = std::make_unique<Rng>();
    // The pointer is taken before the move, which leaves r null.
    rng_model = r.get();
    blocks.push_back(std::move(r));
}

void rng_script(const std::vector<uint32_t>& words) { rng().script(words); }
void rng_fail_seed() { rng().fail_seed(); }
void rng_fail_clock(uint32_t status_reads) { rng().fail_clock(status_reads); }
uint32_t rng_words_delivered() { return rng().delivered(); }
uint32_t rng_data_reads() { return rng().reads(); }

}  // namespace sim::chip

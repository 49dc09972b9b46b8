// I2C1 in master mode: START/RESTART/STOP, NBYTES with reload and automatic
// end, acknowledge from the device models, NACK (with the automatic STOP of
// the master) for an address nobody answers, and the event log for tests (its
// latest events only, so an idle device's polls do not grow it for ever).
// Everything happens inside the register access that starts it.
#include "sim/chip/i2c.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/bounded_log.h"

namespace sim::chip {
namespace {

// Far more than one test's stretch of bus traffic: a sensor poll is a dozen events.
constexpr size_t kLogEvents = 16384;

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kIsr = 0x18, kIcr = 0x1C, kRxdr = 0x24, kTxdr = 0x28;

// The firmware's own register accesses drive the bus: a CR2 write opens a transfer or its next
// chunk, and each TXDR write or RXDR read moves one byte and may close the chunk. No thread or
// timer is involved, so ISR already shows the outcome when the access returns.
class I2c final : public Peripheral {
public:
    I2c() : Peripheral(I2C1_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case kIsr: return isr_locked();
        case kRxdr: {
            const uint32_t v = rx_;
            // The value is copied first because next_locked() may fetch the following byte into
            // rx_. Reading again while RXNE is clear returns the old byte and does not advance the
            // transfer.
            if(rx_full_) {
                rx_full_ = false;
                next_locked();
            }
            return v;
        }
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case kCr1:
            store(kCr1, value);
            if(!(value & I2C_CR1_PE)) reset_locked();
            return;
        case kCr2: write_cr2_locked(value); return;
        case kIsr: return;
        case kIcr:
            // A written 1 clears the flag at the same bit position in ISR, so the value serves
            // directly as the mask.
            flags_ &= ~(value & (I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR |
                                 I2C_ISR_ADDR));
            return;
        case kRxdr: return;
        case kTxdr:
            // Without a byte owed to the current chunk the write is dropped: nothing is logged and
            // no device sees it.
            if(state_ == State::Writing && left_ > 0) write_byte_locked(static_cast<uint8_t>(value));
            return;
        default: store(offset, value); return;
        }
    }

    // The pointer is kept, not owned, so the device must outlive its use here. A second attach at
    // the same address replaces the first, and null leaves the address unanswered.
    void attach(uint8_t address, I2cDevice* device) {
        std::lock_guard<std::mutex> lk(m_);
        devices_[address & 0x7F] = device;
    }

    std::vector<I2cEvent> log() {
        std::lock_guard<std::mutex> lk(m_);
        return log_.snapshot();
    }
    void log_clear() {
        std::lock_guard<std::mutex> lk(m_);
        log_.clear();
    }

private:
    enum class State { Idle, Writing, Reading, Paused, Complete };

    bool enabled() const { return load(kCr1) & I2C_CR1_PE; }

    // Only the NACK and STOP flags are stored, as they last until ICR clears them. The other bits
    // are derived from the transfer state on each read, so they cannot drift from it.
    uint32_t isr_locked() const {
        uint32_t v = flags_;
        if(state_ == State::Writing && left_ > 0) v |= I2C_ISR_TXIS;
        if(state_ != State::Writing || left_ == 0) v |= I2C_ISR_TXE;
        if(rx_full_) v |= I2C_ISR_RXNE;
        if(state_ == State::Paused) v |= I2C_ISR_TCR;
        if(state_ == State::Complete) v |= I2C_ISR_TC;
        if(busy_) v |= I2C_ISR_BUSY;
        if(reading_) v |= I2C_ISR_DIR;
        return v;
    }

    void reset_locked() {
        if(busy_ && device_ != nullptr) device_->i2c_stop();
        state_ = State::Idle;
        flags_ = 0;
        busy_ = false;
        rx_full_ = false;
        device_ = nullptr;
        left_ = 0;
    }

    void write_cr2_locked(uint32_t value) {
        // START and STOP act once and read back as 0. The rest must be stored before a chunk
        // begins, because begin_chunk_locked() and end_chunk_locked() take RELOAD and AUTOEND from
        // the register.
        store(kCr2, value & ~(I2C_CR2_START | I2C_CR2_STOP));
        if(!enabled()) return;
        const uint32_t nbytes = (value & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos;
        if(value & I2C_CR2_START) {
            // busy_ still tells of the transfer before this one, which is what separates RESTART
            // from START.
            log_.push({busy_ ? I2cEvent::Kind::Restart : I2cEvent::Kind::Start, 0});
            busy_ = true;
            rx_full_ = false;
            reading_ = value & I2C_CR2_RD_WRN;
            // The 7-bit address sits in SADD bits 7:1.
            const uint8_t address = static_cast<uint8_t>((value & I2C_CR2_SADD_Msk) >> 1) & 0x7F;
            // The log holds the address byte as it goes over the wire: address 0x48 gives 0x90 for
            // a write and 0x91 for a read.
            log_.push({I2cEvent::Kind::Address, static_cast<uint32_t>(address << 1) | (reading_ ? 1u : 0u)});
            I2cDevice* d = (value & I2C_CR2_ADD10) ? nullptr : devices_[address];
            if(d == nullptr || !d->i2c_start(reading_)) {
                // With device_ null, stop_locked() sends no i2c_stop() to a device that did not
                // acknowledge.
                device_ = nullptr;
                return nack_locked();
            }
            device_ = d;
            begin_chunk_locked(nbytes);
            return;
        }
        // After a RELOAD chunk, a CR2 write without START supplies the next NBYTES. Device and
        // direction carry over, and no address is sent again.
        if(state_ == State::Paused) {
            begin_chunk_locked(nbytes);
            return;
        }
        if((value & I2C_CR2_STOP) && (state_ == State::Complete)) stop_locked();
    }

    void begin_chunk_locked(uint32_t nbytes) {
        const uint32_t cr2 = load(kCr2);
        log_.push({I2cEvent::Kind::Chunk, nbytes | ((cr2 & I2C_CR2_RELOAD) ? kChunkReload : 0u) |
                                                   ((cr2 & I2C_CR2_AUTOEND) ? kChunkAutoEnd : 0u)});
        left_ = nbytes;
        state_ = reading_ ? State::Reading : State::Writing;
        // A chunk of no bytes ends before any data moves, so START with NBYTES 0 and AUTOEND only
        // probes whether the address answers.
        if(left_ == 0) return end_chunk_locked();
        if(reading_) fetch_locked();
    }

    void fetch_locked() {
        rx_ = device_->i2c_read();
        rx_full_ = true;
        log_.push({I2cEvent::Kind::Read, rx_});
    }

    // After RXDR was read: the next byte of the chunk, or its end.
    void next_locked() {
        if(state_ != State::Reading) return;
        // left_ still counts the byte waiting in RXDR. For NBYTES 2 the first read takes it to 1
        // and fetches again, the second takes it to 0 and ends the chunk, so the device is never
        // asked for a third byte.
        if(--left_ > 0) return fetch_locked();
        end_chunk_locked();
    }

    void write_byte_locked(uint8_t byte) {
        log_.push({I2cEvent::Kind::Write, byte});
        // A refused byte is in the log but ends the transfer, whatever was left of the chunk.
        if(!device_->i2c_write(byte)) return nack_locked();
        if(--left_ == 0) end_chunk_locked();
    }

    void end_chunk_locked() {
        const uint32_t cr2 = load(kCr2);
        // RELOAD is tested first, so it wins when AUTOEND is set as well.
        if(cr2 & I2C_CR2_RELOAD) {
            state_ = State::Paused;
        } else if(cr2 & I2C_CR2_AUTOEND) {
            stop_locked();
        } else {
            state_ = State::Complete;
        }
    }

    // The master answers a NACK with a STOP of its own.
    void nack_locked() {
        log_.push({I2cEvent::Kind::Nack, 0});
        flags_ |= I2C_ISR_NACKF;
        stop_locked();
    }

    void stop_locked() {
        if(device_ != nullptr) device_->i2c_stop();
        device_ = nullptr;
        log_.push({I2cEvent::Kind::Stop, 0});
        flags_ |= I2C_ISR_STOPF;
        state_ = State::Idle;
        busy_ = false;
        left_ = 0;
    }

    // Taken once by each public entry point; the _locked helpers expect it held. Device callbacks
    // run under it and it is not recursive, so a device must not access these registers or the log
    // from inside one.
    std::mutex m_;
    std::array<I2cDevice*, 128> devices_{};
    I2cDevice* device_ = nullptr;
    State state_ = State::Idle;
    uint32_t flags_ = 0;
    uint32_t left_ = 0;
    uint8_t rx_ = 0;
    bool rx_full_ = false;
    bool busy_ = false;
    bool reading_ = false;
    BoundedLog<I2cEvent> log_{kLogEvents};
};

I2c* i2c1 = nullptr;

I2c& model() {
    peripheral_at(I2C1_BASE);  // the map exists once any block is asked for
    return *i2c1;
}

}  // namespace

void add_i2c_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto b = std::make_unique<I2c>();
    // Taken before the move empties b. The block list owns the model; i2c1 only points at it.
    i2c1 = b.get();
    blocks.push_back(std::move(b));
}

void i2c_attach(uint8_t address7, I2cDevice* device) { model().attach(address7, device); }

std::vector<I2cEvent> i2c_log() { return model().log(); }

void i2c_log_clear() { model().log_clear(); }

// Works on a copy of the log, so the model is not locked while the text is built. A one-byte write
// of 0x05 to address 0x48 with AUTOEND reads START, ADDR 90, CHUNK 1 AUTOEND, W 05, STOP, one per
// line.
std::string i2c_log_text() {
    std::string out;
    char line[32];
    for(const I2cEvent& e : i2c_log()) {
        switch(e.kind) {
        // These kinds carry no value and continue past the append below, since line was not filled
        // for them.
        case I2cEvent::Kind::Start: out += "START\n"; continue;
        case I2cEvent::Kind::Restart: out += "RESTART\n"; continue;
        case I2cEvent::Kind::Nack: out += "NACK\n"; continue;
        case I2cEvent::Kind::Stop: out += "STOP\n"; continue;
        case I2cEvent::Kind::Address: std::snprintf(line, sizeof(line), "ADDR %02X\n", e.value); break;
        case I2cEvent::Kind::Write: std::snprintf(line, sizeof(line), "W %02X\n", e.value); break;
        case I2cEvent::Kind::Read: std::snprintf(line, sizeof(line), "R %02X\n", e.value); break;
        case I2cEvent::Kind::Chunk:
            std::snprintf(line, sizeof(line), "CHUNK %u%s\n", e.value & 0xFFu,
                          (e.value & kChunkReload) ? " RELOAD" : (e.value & kChunkAutoEnd) ? " AUTOEND" : "");
            break;
        }
        out += line;
    }
    return out;
}

}  // namespace sim::chip

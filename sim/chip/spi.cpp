// SPI1 and SPI2 as masters: a frame written to TXDR while the peripheral is
// enabled and its transfer started leaves at once, so the transmit FIFO
// always has room and the transmission is always complete. Receive-only and
// slave modes are not modelled.
#include "sim/chip/spi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/bounded_log.h"
#include "sim/chip/gpio.h"

namespace sim::chip {
namespace {

constexpr uint32_t kCr1 = 0x00, kCfg1 = 0x08, kCfg2 = 0x0C, kSr = 0x14, kIfcr = 0x18, kTxdr = 0x20, kRxdr = 0x30;

// The most devices one bus carries (the board has two on SPI1, one on SPI2).
constexpr size_t kMaxDevices = 8;
// Transfers kept for tests: the latest ones (the back panel's frame is two).
constexpr size_t kLogTransfers = 4096;

struct Attached {
    SpiDevice* device;
    SpiPin cs;
    SpiPin dc;
};

class Spi final : public Peripheral {
public:
    explicit Spi(uint32_t base) : Peripheral(base, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case kSr: {
            uint32_t v = flags_ | SPI_SR_TXC;
            if(load(kCr1) & SPI_CR1_SPE) v |= SPI_SR_TXP;
            return v;
        }
        case kRxdr: return 0;
        case kTxdr: return 0;
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        // The devices a frame goes to, copied under the lock and called without
        // it; a fixed array, since the scan sends a frame every step.
        std::array<Attached, kMaxDevices> targets;
        size_t target_count = 0;
        uint32_t frame = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            switch(offset) {
            case kCr1: {
                uint32_t v = value;
                // CSTART clears itself when the peripheral is disabled.
                if(!(v & SPI_CR1_SPE)) v &= ~SPI_CR1_CSTART;
                store(kCr1, v);
                return;
            }
            case kCfg1:
            case kCfg2:
                // The configuration is locked while the peripheral is enabled.
                if(load(kCr1) & SPI_CR1_SPE) return;
                store(offset, value);
                return;
            case kSr: return;
            case kIfcr:
                flags_ &= ~(value & (SPI_SR_OVR | SPI_SR_MODF | SPI_SR_EOT));
                if((value & SPI_IFCR_OVRC) && run_ > 0) {
                    transfers_.push(run_);
                    run_ = 0;
                }
                return;
            case kTxdr: {
                const uint32_t cr1 = load(kCr1);
                const uint32_t comm = load(kCfg2) & SPI_CFG2_COMM_Msk;
                if(!(cr1 & SPI_CR1_SPE) || !(cr1 & SPI_CR1_CSTART) || comm == SPI_CFG2_COMM_SIMPLEX_RX) return;
                const uint32_t bits = (load(kCfg1) & SPI_CFG1_DSIZE_Msk) + 1;
                frame = bits >= 32 ? value : value & ((1u << bits) - 1u);
                frames_++;
                run_++;
                target_count = devices_.size();
                std::copy(devices_.begin(), devices_.end(), targets.begin());
                break;
            }
            default: store(offset, value); return;
            }
        }
        for(size_t i = 0; i < target_count; i++) {
            const Attached& a = targets[i];
            if(a.cs.port != kSpiNoPin.port && pin_level(a.cs.port, a.cs.pin)) continue;
            const bool data = a.dc.port == kSpiNoPin.port ? true : pin_level(a.dc.port, a.dc.pin);
            a.device->spi_receive(frame, data);
        }
    }

    void attach(SpiDevice* device, SpiPin cs, SpiPin dc) {
        std::lock_guard<std::mutex> lk(m_);
        if(devices_.size() == kMaxDevices) {
            std::fprintf(stderr, "sim: more than %zu devices on one SPI bus\n", kMaxDevices);
            std::abort();
        }
        devices_.push_back({device, cs, dc});
    }
    void detach(SpiDevice* device) {
        std::lock_guard<std::mutex> lk(m_);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                      [&](const Attached& a) { return a.device == device; }),
                       devices_.end());
    }
    uint64_t frames() {
        std::lock_guard<std::mutex> lk(m_);
        return frames_;
    }
    std::vector<uint32_t> transfers() {
        std::lock_guard<std::mutex> lk(m_);
        return transfers_.snapshot();
    }
    void transfers_clear() {
        std::lock_guard<std::mutex> lk(m_);
        transfers_.clear();
        run_ = 0;
    }

private:
    std::mutex m_;
    uint32_t flags_ = 0;
    uint64_t frames_ = 0;
    uint32_t run_ = 0;
    BoundedLog<uint32_t> transfers_{kLogTransfers};
    std::vector<Attached> devices_;
};

Spi* spis[2] = {nullptr, nullptr};

Spi& model(SpiPort port) {
    peripheral_at(SPI1_BASE);  // the map exists once any block is asked for
    return *spis[port == SpiPort::Spi1 ? 0 : 1];
}

}  // namespace

void add_spi_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto s1 = std::make_unique<Spi>(SPI1_BASE);
    auto s2 = std::make_unique<Spi>(SPI2_BASE);
    spis[0] = s1.get();
    spis[1] = s2.get();
    blocks.push_back(std::move(s1));
    blocks.push_back(std::move(s2));
}

void spi_attach(SpiPort port, SpiDevice* device, SpiPin chip_select, SpiPin data_command) {
    model(port).attach(device, chip_select, data_command);
}

void spi_detach(SpiPort port, SpiDevice* device) { model(port).detach(device); }

uint64_t spi_frames_sent(SpiPort port) { return model(port).frames(); }

std::vector<uint32_t> spi_transfers(SpiPort port) { return model(port).transfers(); }

void spi_transfers_clear(SpiPort port) { model(port).transfers_clear(); }

}  // namespace sim::chip

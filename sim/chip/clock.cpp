// RCC, PWR and ICACHE: configuration register files with ready bits.
#include <array>
#include <atomic>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/backup.h"
#include "sim/chip/clock.h"
#include "sim/chip/core.h"

namespace sim::chip {
namespace {

// Models clock, power and instruction-cache registers whose status bits are derived on a read or
// settled within the write that triggers them, so code polling them normally sees no delay. A
// shared table of atomic flags, all clear at start, can hold back chosen results so that a poll
// keeps waiting. Each block guards its own state with a mutex, while the flags sit outside those
// locks. The failure entry points latch a fault in the clock block first and then pend an
// exception.
std::array<std::atomic<bool>, static_cast<size_t>(ReadyWait::Count)> stalls{};

bool stalled(ReadyWait w) { return stalls[static_cast<size_t>(w)].load(std::memory_order_relaxed); }

class Rcc final : public Peripheral {
public:
    Rcc() : Peripheral(RCC_BASE, 0x400) {
        store(0x00, RCC_CR_MSISON | RCC_CR_MSIKON);
        store(0x08, (4u << RCC_ICSCR1_MSIKRANGE_Pos) | (4u << RCC_ICSCR1_MSISRANGE_Pos));
        store(0x10, 16u << 16);  // ICSCR3 HSITRIM
        store(0x88, RCC_AHB1ENR_FLASHEN | RCC_AHB1ENR_BKPSRAMEN | RCC_AHB1ENR_DCACHE1EN | RCC_AHB1ENR_SRAM1EN);
        store(0x8C, RCC_AHB2ENR1_SRAM2EN | RCC_AHB2ENR1_SRAM3EN);
        store(0x90, RCC_AHB2ENR2_SRAM5EN);
        store(0x94, RCC_AHB3ENR_SRAM4EN);
    }

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t v = load(offset);
        switch(offset) {
        case 0x00: return v | cr_ready(v);
        // SWS reports the last switch that took effect, which differs from the stored SW field
        // after a stalled request.
        case 0x1C: return (v & ~RCC_CFGR1_SWS_Msk) | (sws_ << RCC_CFGR1_SWS_Pos);
        case 0x54: return cifr_;
        case 0xF0: {
            // BDCR lives in the backup domain, mapped on first use.
            const uint32_t bdcr = backup_domain().rcc_bdcr;
            return bdcr | bdcr_ready(bdcr) | (lse_css_detected_ ? RCC_BDCR_LSECSSD : 0u);
        }
        default: return v;
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        switch(offset) {
        case 0x00:
            // Ready bits are stripped here because read derives them again; a stored one would
            // stay set after its oscillator was turned off.
            store(offset, value & ~(RCC_CR_MSISRDY | RCC_CR_MSIKRDY | RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLL1RDY |
                                    (1u << 13) | (1u << 15) | (1u << 27) | (1u << 29)));
            return;
        case 0x1C:
            store(offset, value & ~RCC_CFGR1_SWS_Msk);
            // A stalled request is still stored in SW, but lifting the stall does not complete it:
            // SWS moves only on another write to this register.
            if(!stalled(ReadyWait::SystemClockSwitch)) sws_ = value & RCC_CFGR1_SW_Msk;
            return;
        case 0x54: return;  // CIFR is read-only
        // Writing 1 clears the flag at the same bit position; zeros leave flags alone.
        case 0x58: cifr_ &= ~value; return;
        case 0xF0:
            if(value & (1u << 16)) {  // BDRST: the whole backup domain resets
                backup_domain_reset();
                lse_css_detected_ = false;
                lse_dead_ = false;
                // Other bits written along with BDRST are dropped, so the copy in the backup
                // domain ends up as 0.
                value = 1u << 16;
            }
            store(offset, value & ~(RCC_BDCR_LSERDY | RCC_BDCR_LSECSSD | RCC_BDCR_LSESYSRDY));
            backup_domain().rcc_bdcr = load(offset) & ~(1u << 16);
            return;
        default: store(offset, value); return;
        }
    }

    void fail_hse() {
        std::lock_guard<std::mutex> lk(m_);
        cifr_ |= RCC_CIFR_HSECSSF;
    }

    // Latches the detection whether or not LSECSSON is set; the result only tells the caller if an
    // interrupt is due. With stops false, LSERDY can still read as set.
    bool fail_lse(bool stops) {
        std::lock_guard<std::mutex> lk(m_);
        lse_css_detected_ = true;
        if(stops) lse_dead_ = true;
        return backup_domain().rcc_bdcr & RCC_BDCR_LSECSSON;
    }

private:
    // A ready bit follows its enable bit unless its wait is stalled.
    static uint32_t cr_ready(uint32_t v) {
        uint32_t r = 0;
        if(v & RCC_CR_MSISON) r |= RCC_CR_MSISRDY;
        if((v & RCC_CR_MSIKON) && !stalled(ReadyWait::Msik)) r |= RCC_CR_MSIKRDY;
        if((v & RCC_CR_HSION) && !stalled(ReadyWait::Hsi16)) r |= RCC_CR_HSIRDY;
        if((v & RCC_CR_HSEON) && !stalled(ReadyWait::Hse)) r |= RCC_CR_HSERDY;
        if((v & RCC_CR_PLL1ON) && !stalled(ReadyWait::Pll1)) r |= RCC_CR_PLL1RDY;
        // These four have no stall flag, and each ready bit sits one above its enable: bit 12 on
        // gives bit 13 ready.
        for(uint32_t on : {12u, 14u, 26u, 28u})  // HSI48, SHSI, PLL2, PLL3
            if(v & (1u << on)) r |= 1u << (on + 1);
        return r;
    }

    uint32_t bdcr_ready(uint32_t v) const {
        if(!(v & RCC_BDCR_LSEON) || lse_dead_ || stalled(ReadyWait::Lse)) return 0;
        return RCC_BDCR_LSERDY | ((v & RCC_BDCR_LSESYSEN) ? RCC_BDCR_LSESYSRDY : 0u);
    }

    // Not recursive: cr_ready and bdcr_ready run with it held and must not lock it.
    std::mutex m_;
    uint32_t sws_ = 0;
    uint32_t cifr_ = 0;
    bool lse_css_detected_ = false;  // cleared only by a backup-domain reset
    bool lse_dead_ = false;
};

class Pwr final : public Peripheral {
public:
    Pwr() : Peripheral(PWR_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t v = load(offset);
        if(offset != 0x0C) return v;
        uint32_t ready = vos_ready_ ? PWR_VOSR_VOSRDY : 0u;
        if(v & PWR_VOSR_BOOSTEN) ready |= PWR_VOSR_BOOSTRDY;
        return v | ready;
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == 0x0C) {
            const uint32_t before = load(offset);
            value &= ~(PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY);
            // Only a change of the VOS field re-evaluates readiness. Writing the same range again
            // keeps the old result, even if the stall has since been lifted.
            if((before ^ value) & PWR_VOSR_VOS_Msk) vos_ready_ = !stalled(ReadyWait::VoltageScaling);
        }
        if(offset >= 0x38 && offset <= 0x44) return;  // status registers
        store(offset, value);
    }

private:
    std::mutex m_;
    bool vos_ready_ = true;
};

class Icache final : public Peripheral {
public:
    Icache() : Peripheral(ICACHE_BASE, 0x400) { store(0x00, ICACHE_CR_WAYSEL); }

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        return offset == 0x04 ? sr_ : load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == 0x00) {
            const uint32_t before = load(0x00);
            uint32_t next = value & ~ICACHE_CR_CACHEINV;
            // While the cache is enabled WAYSEL is frozen. The test uses the old EN, so even the
            // write that disables the cache cannot change it; that takes a further write.
            if(before & ICACHE_CR_EN) next = (next & ~ICACHE_CR_WAYSEL) | (before & ICACHE_CR_WAYSEL);
            // Enabling the cache invalidates it, as an explicit request does.
            if((value & ICACHE_CR_CACHEINV) || ((value & ICACHE_CR_EN) && !(before & ICACHE_CR_EN))) invalidate();
            store(0x00, next);
            return;
        }
        if(offset == 0x04) return;
        if(offset == 0x0C) {
            sr_ &= ~(value & (ICACHE_FCR_CBSYENDF | (1u << 2)));
            return;
        }
        store(offset, value);
    }

private:
    void invalidate() {
        // A stalled invalidation stays busy until a later one runs with the stall lifted, since
        // nothing else clears BUSYF.
        if(stalled(ReadyWait::IcacheInvalidate)) {
            sr_ = (sr_ | ICACHE_SR_BUSYF) & ~ICACHE_SR_BSYENDF;
        } else {
            sr_ = (sr_ & ~ICACHE_SR_BUSYF) | ICACHE_SR_BSYENDF;
        }
    }

    std::mutex m_;
    uint32_t sr_ = 0;
};

// Not owned: the block list holds the object, and this stays null until add_clock_models runs.
Rcc* rcc_model = nullptr;

}  // namespace

void add_clock_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto rcc = std::make_unique<Rcc>();
    rcc_model = rcc.get();
    blocks.push_back(std::move(rcc));
    blocks.push_back(std::make_unique<Pwr>());
    blocks.push_back(std::make_unique<Icache>());
}

bool ready_wait_stalled(ReadyWait wait) { return stalled(wait); }

// Oscillator ready bits follow a changed flag on the next read. Clock switch, voltage scaling and
// cache invalidation consult it only during a write, so set it before the write it should affect.
void ready_wait_stall(ReadyWait wait, bool stalled_now) {
    stalls[static_cast<size_t>(wait)].store(stalled_now, std::memory_order_relaxed);
}

void clock_fail_hse() {
    peripheral_at(RCC_BASE);  // the map exists once any block is asked for
    rcc_model->fail_hse();
    // The flag is latched and the mutex released by now, so a handler can read CIFR and find the
    // cause.
    exception_pend(2);  // NMI
}

void clock_fail_lse(bool lse_stops) {
    peripheral_at(RCC_BASE);
    if(rcc_model->fail_lse(lse_stops)) exception_pend(kExceptionIrq0 + TAMP_IRQn);
}

}  // namespace sim::chip

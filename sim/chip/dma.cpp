// The DMA controllers' channels: register model and transfer engine.
#include "sim/chip/dma.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "k47_device.h"
#include "k47_memory.h"
#include "models_i.h"
#include "sim/chip/bus.h"
#include "sim/chip/core.h"

namespace sim::chip {
namespace {

constexpr uint32_t kClbar = 0x00, kCfcr = 0x0C, kCsr = 0x10, kCcr = 0x14, kCtr1 = 0x40, kCtr2 = 0x44, kCbr1 = 0x48,
                   kCsar = 0x4C, kCdar = 0x50, kCtr3 = 0x54, kCbr2 = 0x58, kCllr = 0x7C;
constexpr uint32_t kCsrFlags = DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF | DMA_CSR_USEF |
                               DMA_CSR_SUSPF | DMA_CSR_TOF;
constexpr uint32_t kLinkUpdates = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA |
                                  DMA_CLLR_ULL;
// The most items one run moves (a line whose peripheral names its room).
constexpr uint32_t kMaxRun = 256;

struct Channel {
    uint32_t clbar = 0, csr = DMA_CSR_IDLEF, ccr = 0, ctr1 = 0, ctr2 = 0, cbr1 = 0, csar = 0, cdar = 0, ctr3 = 0,
             cbr2 = 0, cllr = 0;
    uint32_t block_size = 0;  // BNDT at the start of the block, for the half-transfer point
    bool half_done = false;
    uint64_t generation = 0;  // bumped by every control write, so a beat in flight is dropped
    bool running() const { return (ccr & DMA_CCR_EN) && !(ccr & DMA_CCR_SUSP); }
};

class Dma final : public Peripheral {
public:
    Dma(uint32_t base, unsigned channels, uint32_t (*irq)(unsigned))
        : Peripheral(base, 0x1000), channel_count_(channels), irq_(irq) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        if(offset == 0x0C || offset == 0x10) {
            uint32_t misr = 0;
            for(unsigned n = 0; n < channel_count_; n++)
                if(interrupting(ch_[n])) misr |= 1u << n;
            return misr;
        }
        Channel* c = channel(offset);
        if(c == nullptr) return load(offset);
        switch(reg(offset)) {
        case kClbar: return c->clbar;
        case kCsr: return c->csr;
        case kCcr: return c->ccr;
        case kCtr1: return c->ctr1;
        case kCtr2: return c->ctr2;
        case kCbr1: return c->cbr1;
        case kCsar: return c->csar;
        case kCdar: return c->cdar;
        case kCtr3: return c->ctr3;
        case kCbr2: return c->cbr2;
        case kCllr: return c->cllr;
        default: return 0;
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        Channel* c = channel(offset);
        if(c == nullptr) {
            if(offset < 0x0C) store(offset, value);
            return;
        }
        const unsigned n = index(offset);
        switch(reg(offset)) {
        case kClbar: c->clbar = value & DMA_CLBAR_LBA_Msk; return;
        case kCfcr: c->csr &= ~(value & kCsrFlags); return;
        case kCcr: {
            const uint32_t before = c->ccr;
            write_ccr(n, value);
            // The front display's scan looks at its channels' enables and interrupts.
            if((before ^ c->ccr) & (DMA_CCR_EN | DMA_CCR_TCIE)) scan_timeline_poke();
            return;
        }
        case kCtr1: c->ctr1 = value; return;
        case kCtr2: c->ctr2 = value; return;
        case kCbr1: c->cbr1 = value; return;
        case kCsar: c->csar = value; return;
        case kCdar: c->cdar = value; return;
        case kCtr3: c->ctr3 = value; return;
        case kCbr2: c->cbr2 = value; return;
        case kCllr: c->cllr = value & (DMA_CLLR_LA_Msk | kLinkUpdates | (7u << 24)); return;
        default: return;
        }
    }

    void request(uint32_t line) {
        std::lock_guard<std::mutex> lk(m_);
        // A request no running channel listens to is not remembered.
        for(unsigned n = 0; n < channel_count_; n++) {
            const Channel& c = ch_[n];
            if(c.running() && !(c.ctr2 & DMA_CTR2_SWREQ) && (c.ctr2 & DMA_CTR2_REQSEL_Msk) == line) {
                // A request is a level, not a count: the peripheral raises it
                // again after each item while it still has data (or room).
                requests_[line] = 1;
                wake_locked();
                return;
            }
        }
    }

    bool line_state(uint32_t line, bool interrupt) {
        std::lock_guard<std::mutex> lk(m_);
        for(unsigned n = 0; n < channel_count_; n++) {
            const Channel& c = ch_[n];
            if(!c.running() || (c.ctr2 & DMA_CTR2_SWREQ) || (c.ctr2 & DMA_CTR2_REQSEL_Msk) != line) continue;
            if(!interrupt || (c.ccr & DMA_CCR_TCIE)) return true;
        }
        return false;
    }

    // The interrupt line of the running channel that serves `line`, or 0.
    uint32_t line_exception(uint32_t line) {
        std::lock_guard<std::mutex> lk(m_);
        for(unsigned n = 0; n < channel_count_; n++) {
            const Channel& c = ch_[n];
            if(c.running() && !(c.ctr2 & DMA_CTR2_SWREQ) && (c.ctr2 & DMA_CTR2_REQSEL_Msk) == line)
                return kExceptionIrq0 + irq_(n);
        }
        return 0;
    }

    // A request whose requester waits for the result anyway: with the
    // controller's thread idle, the caller moves what is ready itself (the
    // same beats in the same order, without two hand-offs between threads).
    void request_settled(uint32_t line) {
        std::unique_lock<std::mutex> lk(m_);
        for(unsigned n = 0; n < channel_count_; n++) {
            const Channel& c = ch_[n];
            if(c.running() && !(c.ctr2 & DMA_CTR2_SWREQ) && (c.ctr2 & DMA_CTR2_REQSEL_Msk) == line) {
                requests_[line] = 1;
                break;
            }
        }
        // The controller's thread may take over between two rounds (while the idle
        // signal goes out); what it then does is waited for.
        while(!busy_ && work_available_locked()) serve_locked(lk);
        idle_cv_.wait(lk, [&] { return !work_available_locked() && !busy_; });
    }

    void settle() {
        std::unique_lock<std::mutex> lk(m_);
        idle_cv_.wait(lk, [&] { return !work_available_locked() && !busy_; });
    }

    // A beat to move or one in flight: device time waits for it. Whoever saw
    // work due may wait for its end, so the end is signalled then only.
    bool work_due() {
        std::lock_guard<std::mutex> lk(m_);
        const bool due = busy_ || work_available_locked();
        if(due) work_seen_ = true;
        return due;
    }

private:
    Channel* channel(uint32_t offset) {
        if(offset < K47_DMA_CHANNEL_OFFSET) return nullptr;
        const unsigned n = index(offset);
        return n < channel_count_ ? &ch_[n] : nullptr;
    }
    static unsigned index(uint32_t offset) { return (offset - K47_DMA_CHANNEL_OFFSET) / K47_DMA_CHANNEL_STRIDE; }
    static uint32_t reg(uint32_t offset) { return (offset - K47_DMA_CHANNEL_OFFSET) % K47_DMA_CHANNEL_STRIDE; }

    static bool interrupting(const Channel& c) {
        // Each CCR interrupt enable sits at the position of its CSR flag.
        return (c.csr & c.ccr & kCsrFlags) != 0;
    }

    void write_ccr(unsigned n, uint32_t value) {
        Channel& c = ch_[n];
        // Only a write that stops, suspends or restarts the channel voids a
        // beat or link reload in flight; changing an interrupt enable (as a
        // handler does between two blocks of a ring) must not.
        if((value & (DMA_CCR_RESET | DMA_CCR_SUSP)) || (value & DMA_CCR_EN) != (c.ccr & DMA_CCR_EN)) c.generation++;
        if(value & DMA_CCR_RESET) {
            // A request raised for the channel's last transfer is void.
            if(!(c.ctr2 & DMA_CTR2_SWREQ)) requests_.erase(c.ctr2 & DMA_CTR2_REQSEL_Msk);
            // A reset stops the channel (EN and SUSP clear); its configuration
            // (interrupt enables, priority, port) stays as written.
            c.ccr = value & ~(DMA_CCR_RESET | DMA_CCR_EN | DMA_CCR_SUSP);
            c.csr = (c.csr & ~DMA_CSR_SUSPF) | DMA_CSR_IDLEF;
            return;
        }
        const bool starting = (value & DMA_CCR_EN) && !(c.ccr & DMA_CCR_EN);
        const bool suspending = (value & DMA_CCR_SUSP) && !(c.ccr & DMA_CCR_SUSP);
        const bool resuming = !(value & DMA_CCR_SUSP) && (c.ccr & DMA_CCR_SUSP);
        const bool was_interrupting = interrupting(c);
        c.ccr = value & ~DMA_CCR_RESET;
        // Enabling the interrupt of a flag already set raises the line at once.
        if(!was_interrupting && interrupting(c)) signal(n);
        // Beats are whole, so a suspension takes effect at once.
        if(suspending && (value & DMA_CCR_EN)) set_flag(n, DMA_CSR_SUSPF);
        if(!(value & DMA_CCR_EN)) {
            c.csr |= DMA_CSR_IDLEF;
            return;
        }
        if(!starting) {
            // A running channel whose interrupt enables or priority change (the scan's,
            // twice a frame) has no beat more to move than before: its thread sleeps on.
            if(resuming) wake_locked();
            return;
        }
        c.csr &= ~DMA_CSR_IDLEF;
        const uint32_t bndt = c.cbr1 & DMA_CBR1_BNDT_Msk;
        if(bndt == 0 && (c.cllr & (kLinkUpdates | DMA_CLLR_LA_Msk)) == 0) return fail(n, DMA_CSR_USEF);
        if(bndt % source_width(c) != 0) return fail(n, DMA_CSR_USEF);
        begin_block(c);
        wake_locked();
    }

    static uint32_t source_width(const Channel& c) { return 1u << (c.ctr1 & DMA_CTR1_SDW_LOG2_Msk); }
    static uint32_t destination_width(const Channel& c) {
        return 1u << ((c.ctr1 & DMA_CTR1_DDW_LOG2_Msk) >> DMA_CTR1_DDW_LOG2_Pos);
    }

    static void begin_block(Channel& c) {
        c.block_size = c.cbr1 & DMA_CBR1_BNDT_Msk;
        c.half_done = false;
    }

    // Ends the channel with an error flag.
    void fail(unsigned n, uint32_t flag) {
        Channel& c = ch_[n];
        c.ccr &= ~DMA_CCR_EN;
        c.csr |= flag | DMA_CSR_IDLEF;
        signal(n);
    }

    void signal(unsigned n) {
        if(interrupting(ch_[n])) exception_pend(kExceptionIrq0 + irq_(n));
    }

    void set_flag(unsigned n, uint32_t flag) {
        ch_[n].csr |= flag;
        signal(n);
    }

    // How many items the channel may move now without another look at its
    // request line: 0 when it is not ready, more than one only on a line whose
    // peripheral names its room.
    uint32_t ready_items(const Channel& c) const {
        if(!c.running()) return 0;
        if(c.ctr2 & DMA_CTR2_SWREQ) return 1;
        const uint32_t line = c.ctr2 & DMA_CTR2_REQSEL_Msk;
        const auto room = rooms_.find(line);
        if(room != rooms_.end()) return room->second();
        // A line with a probe is a level the peripheral holds while it has
        // data (or room); a request only wakes the channel to look at it.
        const auto probe = probes_.find(line);
        if(probe != probes_.end()) return probe->second() ? 1 : 0;
        const auto it = requests_.find(line);
        return it != requests_.end() && it->second > 0 ? 1 : 0;
    }
    bool ready(const Channel& c) const { return ready_items(c) > 0; }

    bool work_available_locked() const {
        for(unsigned n = 0; n < channel_count_; n++)
            if(ready(ch_[n])) return true;
        return false;
    }

    void wake_locked() {
        if(!thread_started_) {
            thread_started_ = true;
            std::thread([this] { run(); }).detach();
        }
        // Only the controller's thread waits here, and a busy one looks again
        // before it sleeps.
        if(!busy_) cv_.notify_one();
    }

    void run() {
        std::unique_lock<std::mutex> lk(m_);
        for(;;) {
            // One engine at a time: a requester serving its own request is busy too.
            cv_.wait(lk, [&] { return work_available_locked() && !busy_; });
            serve_locked(lk);
        }
    }

    // One round over the ready channels, then the idle signal if none is left.
    void serve_locked(std::unique_lock<std::mutex>& lk) {
        busy_ = true;
        for(unsigned n = 0; n < channel_count_; n++) {
            const uint32_t items = ready_items(ch_[n]);
            if(items == 0) continue;
            if(!(ch_[n].ctr2 & DMA_CTR2_SWREQ)) requests_[ch_[n].ctr2 & DMA_CTR2_REQSEL_Msk] = 0;
            beat(lk, n, items);
        }
        busy_ = false;
        model_work_handoff();  // the beats may have made work for another model
        if(!work_available_locked()) {
            idle_cv_.notify_all();
            // Nobody asked while the work lasted, so nobody waits for its end: a
            // look from now on sees the controller idle. This keeps the front
            // panel's transfers (an end per refill) off the mask lock.
            if(!work_seen_) return;
            work_seen_ = false;
            lk.unlock();
            model_work_changed();
            lk.lock();
        }
    }

    // Data items: each read at the source width and written at the destination
    // width (right-aligned, zero padded or truncated). Up to `run` items move
    // in one go, as many beats in a row with nothing observing the ones in
    // between: a run ends where a flag falls (half transfer, end of block), so
    // the flags and their interrupts come after the same item as beat by beat.
    // The bus accesses run without the model's mutex, since they may reach
    // other models.
    void beat(std::unique_lock<std::mutex>& lk, unsigned n, uint32_t run) {
        Channel& c = ch_[n];
        const uint64_t generation = c.generation;
        const uint32_t sw = source_width(c), dw = destination_width(c);
        const uint32_t src = c.csar, dst = c.cdar;
        const uint32_t bndt = c.cbr1 & DMA_CBR1_BNDT_Msk;
        uint32_t items = std::min({run, kMaxRun, std::max(1u, bndt / sw)});
        const uint32_t half = c.block_size / 2;
        if(!c.half_done && bndt > half) items = std::min(items, (bndt - half + sw - 1) / sw);
        const bool sinc = c.ctr1 & DMA_CTR1_SINC, dinc = c.ctr1 & DMA_CTR1_DINC;
        lk.unlock();
        const uint32_t moved = move_items(src, dst, sw, dw, sinc, dinc, items);
        lk.lock();
        if(c.generation != generation) return;
        if(sinc) c.csar += sw * moved;
        if(dinc) c.cdar += dw * moved;
        const uint32_t left = (c.cbr1 & DMA_CBR1_BNDT_Msk) - sw * moved;
        c.cbr1 = (c.cbr1 & ~DMA_CBR1_BNDT_Msk) | left;
        if(moved != items) return fail(n, DMA_CSR_DTEF);
        const bool last_item = (c.cllr & (kLinkUpdates | DMA_CLLR_LA_Msk)) == 0;
        const bool per_item = ((c.ctr2 & DMA_CTR2_TCEM_Msk) >> DMA_CTR2_TCEM_Pos) != 3u;
        if(!c.half_done && left <= c.block_size / 2) {
            c.half_done = true;
            if(per_item || last_item) set_flag(n, DMA_CSR_HTF);
        }
        if(left != 0) return;
        if(last_item) {
            c.ccr &= ~DMA_CCR_EN;
            c.csr |= DMA_CSR_IDLEF;
            set_flag(n, DMA_CSR_TCF);
            return;
        }
        if(per_item) set_flag(n, DMA_CSR_TCF);
        load_item(lk, n);
    }

    // Moves `items` items from `src` to `dst` (stepping each address by its
    // width where it increments); returns how many reached their destination.
    static uint32_t move_items(uint32_t src, uint32_t dst, uint32_t sw, uint32_t dw, bool sinc, bool dinc,
                               uint32_t items) {
        const uint32_t keep = dw < 4 ? (1u << (8 * dw)) - 1u : 0xFFFFFFFFu;
        std::array<uint32_t, kMaxRun> values;
        uint32_t read = 0;
        if(!dinc && sinc && src >= K47_SRAM_BASE &&
           uint64_t{src - K47_SRAM_BASE} + uint64_t{sw} * items <= K47_SRAM_SIZE) {
            // A run out of SRAM into a register that stays put (the front panel's refills):
            // the same items, read where they lie without a bus look-up each.
            const auto* from = static_cast<const uint8_t*>(sram_at(src));
            if(sw == 1) {
                for(; read < items; read++) values[read] = from[read] & keep;
            } else {
                for(; read < items; read++) {
                    uint32_t v = 0;
                    std::memcpy(&v, from + size_t{read} * sw, sw);
                    values[read] = v & keep;
                }
            }
            return bus_write_each(dst, dw, values.data(), read) ? read : 0;
        }
        for(; read < items; read++) {
            if(!bus_read(src, sw, &values[read])) break;
            values[read] &= keep;
            if(sinc) src += sw;
            if(dinc) {
                // Each item has an address of its own.
                if(!bus_write(dst, dw, values[read])) return read;
                dst += dw;
            }
        }
        if(dinc) return read;
        // A register that stays put (a FIFO's data register) takes the items in one call.
        return bus_write_each(dst, dw, values.data(), read) ? read : 0;
    }

    // Reloads the registers the link register names from the next item in memory.
    void load_item(std::unique_lock<std::mutex>& lk, unsigned n) {
        Channel& c = ch_[n];
        const uint64_t generation = c.generation;
        uint32_t address = (c.clbar & DMA_CLBAR_LBA_Msk) | (c.cllr & DMA_CLLR_LA_Msk);
        const uint32_t updates = c.cllr;
        struct Field {
            uint32_t bit;
            uint32_t Channel::*reg;
        };
        static constexpr Field kOrder[] = {
            {DMA_CLLR_UT1, &Channel::ctr1}, {DMA_CLLR_UT2, &Channel::ctr2}, {DMA_CLLR_UB1, &Channel::cbr1},
            {DMA_CLLR_USA, &Channel::csar}, {DMA_CLLR_UDA, &Channel::cdar}, {DMA_CLLR_ULL, &Channel::cllr},
        };
        std::array<uint32_t, 6> words{};
        lk.unlock();
        bool ok = true;
        for(size_t i = 0; i < 6 && ok; i++) {
            if(!(updates & kOrder[i].bit)) continue;
            ok = bus_read(address, 4, &words[i]);
            address += 4;
        }
        lk.lock();
        if(c.generation != generation) return;
        if(!ok) return fail(n, DMA_CSR_ULEF);
        for(size_t i = 0; i < 6; i++)
            if(updates & kOrder[i].bit) c.*kOrder[i].reg = words[i];
        // An item that leaves the block size alone restores its programmed value.
        if(!(updates & DMA_CLLR_UB1)) c.cbr1 = (c.cbr1 & ~DMA_CBR1_BNDT_Msk) | c.block_size;
        // Without ULL the link stays as it was: the same item comes again (a ring).
        begin_block(c);
        if((c.cbr1 & DMA_CBR1_BNDT_Msk) % source_width(c) != 0) fail(n, DMA_CSR_USEF);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    bool thread_started_ = false;
    bool busy_ = false;
    bool work_seen_ = false;  // work_due() answered yes since the last idle signal
    unsigned channel_count_;
    uint32_t (*irq_)(unsigned);
    std::array<Channel, K47_GPDMA1_CHANNELS> ch_{};
    std::map<uint32_t, uint32_t> requests_;
    std::map<uint32_t, DmaRequestProbe> probes_;
    std::map<uint32_t, DmaRequestRoom> rooms_;

public:
    void set_room(uint32_t line, DmaRequestRoom room) {
        std::lock_guard<std::mutex> lk(m_);
        if(room) {
            rooms_[line] = std::move(room);
        } else {
            rooms_.erase(line);
        }
    }
    void set_probe(uint32_t line, DmaRequestProbe probe) {
        std::lock_guard<std::mutex> lk(m_);
        if(probe) {
            probes_[line] = std::move(probe);
        } else {
            probes_.erase(line);
        }
    }
};

uint32_t gpdma1_irq(unsigned n) {
    return n < 8 ? static_cast<uint32_t>(GPDMA1_Channel0_IRQn) + n : static_cast<uint32_t>(GPDMA1_Channel8_IRQn) + n - 8;
}
uint32_t lpdma1_irq(unsigned n) { return static_cast<uint32_t>(LPDMA1_Channel0_IRQn) + n; }

Dma* controllers[2] = {nullptr, nullptr};

Dma& controller(DmaController c) {
    // The map exists once any block is asked for; the scan asks several times a step.
    static const bool made = peripheral_at(GPDMA1_BASE) != nullptr;
    (void)made;
    return *controllers[c == DmaController::Gpdma1 ? 0 : 1];
}

}  // namespace

void add_dma_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto gp = std::make_unique<Dma>(GPDMA1_BASE, K47_GPDMA1_CHANNELS, gpdma1_irq);
    auto lp = std::make_unique<Dma>(LPDMA1_BASE, K47_LPDMA1_CHANNELS, lpdma1_irq);
    controllers[0] = gp.get();
    controllers[1] = lp.get();
    for(Dma* d : controllers) model_work_register([d] { return d->work_due(); });
    blocks.push_back(std::move(gp));
    blocks.push_back(std::move(lp));
}

void dma_request(DmaController c, uint32_t request) { controller(c).request(request); }

void dma_probe_install(DmaController c, uint32_t request, DmaRequestProbe probe) {
    controllers[c == DmaController::Gpdma1 ? 0 : 1]->set_probe(request, std::move(probe));
}

void dma_room_install(DmaController c, uint32_t request, DmaRequestRoom room) {
    controllers[c == DmaController::Gpdma1 ? 0 : 1]->set_room(request, std::move(room));
}

void dma_set_request_room(DmaController c, uint32_t request, DmaRequestRoom room) {
    controller(c).set_room(request, std::move(room));
}

void dma_set_request_probe(DmaController c, uint32_t request, DmaRequestProbe probe) {
    controller(c).set_probe(request, std::move(probe));
}

void dma_settle(DmaController c) { controller(c).settle(); }

void dma_request_settled(DmaController c, uint32_t request) { controller(c).request_settled(request); }

bool dma_line_running(DmaController c, uint32_t request) { return controller(c).line_state(request, false); }

bool dma_line_interrupt_enabled(DmaController c, uint32_t request) { return controller(c).line_state(request, true); }

uint32_t dma_line_exception(DmaController c, uint32_t request) { return controller(c).line_exception(request); }

}  // namespace sim::chip

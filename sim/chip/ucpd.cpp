// UCPD1 as a sink's PHY: Type-C detectors on both CC lines, one message in
// each direction at a time through the data registers and GPDMA1, and a
// thread that hands the device's messages to the peer and starts the peer's
// messages once the device took the one before. While that thread has work it
// can do, device time stands still (model_work_register), so the peer's
// answer is never overtaken by the sink's time-outs, however slow the host.
#include "sim/chip/ucpd.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "k47_device.h"
#include "k47_ucpd.h"
#include "models_i.h"
#include "sim/chip/core.h"
#include "sim/chip/dma.h"

namespace sim::chip {
namespace {

constexpr uint32_t kCfgr1 = 0x00, kCr = 0x0C, kImr = 0x10, kSr = 0x14, kIcr = 0x18, kTxPaysz = 0x20,
                   kTxdr = 0x24, kRxOrdset = 0x28, kRxPaysz = 0x2C, kRxdr = 0x30;
constexpr uint32_t kIrq = kExceptionIrq0 + static_cast<uint32_t>(UCPD1_IRQn);
// Works out to 0x0010FF7F, so an ICR write of 0xFFFFFFFF clears just those bits of flags_. The
// voltage states are not kept in flags_ at all; sr_locked() adds them on each read.
constexpr uint32_t kFlagMask = 0x0013FF7Fu & ~(3u << 16);  // event flags (no voltage states)
// Lies outside the 0 to 3 that set_cc() stores, so it differs from both lines' states and the
// first detection after an enable reports even a line at 0.
constexpr uint8_t kUnknown = 0xFF;

// One mutex, m_, covers the registers' side effects, the queues and the thread's state; methods
// ending in _locked expect it held. Code that changes state under the lock only records what must
// be signalled, and update_locked() then raises it with the lock released.
class Ucpd final : public Peripheral {
public:
    Ucpd() : Peripheral(UCPD1_BASE, 0x400) {}

    struct Incoming {
        bool hard_reset;
        uint8_t ordered_set;
        std::vector<uint8_t> bytes;
        bool error;
    };


    // Reading RXDR takes a byte out of the message, so it must happen once per byte; with nothing
    // queued it returns 0 and changes nothing. The message end is not raised here, because the DMA
    // has yet to store the value being returned: rx_drained_ leaves that to run().
    uint32_t read(uint32_t offset) override {
        std::unique_lock<std::mutex> lk(m_);
        switch(offset) {
        case kSr: return sr_locked();
        case kRxdr: {
            if(rx_.empty()) return 0;
            const uint32_t v = rx_.front();
            rx_.pop_front();
            if(rx_.empty() && rx_busy_) {
                // The message ends once the DMA has stored this last byte
                // (on the chip the CRC and end of packet still follow).
                rx_drained_ = true;
                wake_locked();
            }
            return v;
        }
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::unique_lock<std::mutex> lk(m_);
        switch(offset) {
        case kCfgr1: {
            const bool was_on = load(kCfgr1) & UCPD_CFGR1_UCPDEN;
            store(kCfgr1, value);
            // Only the change from on to off resets; rewriting CFGR1 with the enable bit kept
            // leaves a transfer in progress alone.
            if(was_on && !(value & UCPD_CFGR1_UCPDEN)) reset_locked();
            break;
        }
        case kCr: {
            const bool was_receiving = load(kCr) & UCPD_CR_PHYRXEN;
            // The two command bits are not stored, so firmware that does CR = CR | bit later does
            // not send the same message or hard reset again.
            store(kCr, value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST));
            if(was_receiving && !(value & UCPD_CR_PHYRXEN)) {
                // The receiver turned off drops the message it was taking.
                rx_.clear();
                rx_busy_ = false;
                rx_drained_ = false;
            }
            if(!enabled_locked()) break;
            // A hard reset wins over TXSEND in the same write and abandons the message being sent:
            // with tx_active_ false, further TXDR bytes are ignored.
            if(value & UCPD_CR_TXHRST) {
                stats_.hard_resets_sent++;
                tx_active_ = false;
                to_peer_.push_back({PeerEvent::HardReset, 0, {}});
                raise_locked(lk, UCPD_SR_HRSTSENT);
            } else if(value & UCPD_CR_TXSEND) {
                tx_active_ = true;
                tx_.clear();
                // The size is latched when the send starts, so TX_PAYSZR has to be written before
                // TXSEND. Size 0 needs no data byte and finishes at once.
                tx_size_ = load(kTxPaysz) & 0x3FFu;
                if(tx_size_ == 0) finish_tx_locked(lk);
            }
            break;
        }
        case kImr: {
            const uint32_t before = load(kImr);
            store(kImr, value);
            // Unmasking a flag that is already set pends the interrupt too. Bits that were
            // unmasked before do not count, so writing the same mask again raises nothing.
            if(value & ~before & flags_) pend_ = true;
            break;
        }
        case kSr: return;
        case kIcr: {
            const bool msg_end = flags_ & UCPD_SR_RXMSGEND;
            flags_ &= ~(value & kFlagMask);
            // Acknowledging the message end is what frees the receiver, and it takes the error
            // flag with it. The next message still waits for RXORDDET to be cleared, see
            // rx_ready_locked().
            if(msg_end && !(flags_ & UCPD_SR_RXMSGEND)) {
                rx_busy_ = false;
                flags_ &= ~UCPD_SR_RXERR;
            }
            break;
        }
        case kTxdr:
            // Bytes beyond the latched size, or with no send active, are dropped. For a size of 6
            // the sixth byte completes the message.
            if(tx_active_ && tx_.size() < tx_size_) {
                tx_.push_back(static_cast<uint8_t>(value));
                if(tx_.size() == tx_size_) finish_tx_locked(lk);
            }
            break;
        default: store(offset, value); break;
        }
        // A register write can change what the detectors see, whether the receiver listens or
        // which DMA requests stand, so these are worked out again after the switch. The SR case
        // returns earlier because it changes nothing.
        detect_locked();
        update_locked(lk);
    }

    void set_cc(unsigned line, uint8_t vstate) {
        std::unique_lock<std::mutex> lk(m_);
        cc_[line == 2 ? 1 : 0] = vstate & 3u;
        detect_locked();
        update_locked(lk);
    }

    // While held, changes gather in cc_ without an event. On release the current state is compared
    // with the last one reported, so several changes give one event per line, and a line back at
    // its old state gives none.
    void hold_events(bool hold) {
        std::unique_lock<std::mutex> lk(m_);
        hold_events_ = hold;
        detect_locked();
        update_locked(lk);
    }

    // The pointer is not owned, and run() calls through its own copy without the lock. A peer
    // replaced here may therefore still get a call in progress and must outlive it. With null,
    // events are taken from the queue and dropped.
    void set_peer(UcpdPeer* peer) {
        std::lock_guard<std::mutex> lk(m_);
        peer_ = peer;
    }

    // Only queues the message; the thread decides when it starts, so this can be called while an
    // earlier one is still being received.
    void send(Incoming in) {
        std::unique_lock<std::mutex> lk(m_);
        from_peer_.push_back(std::move(in));
        wake_locked();
    }

    bool listening() {
        std::lock_guard<std::mutex> lk(m_);
        return listening_locked();
    }

    // Replaces any faults still outstanding; a count of 0 cancels them.
    void fail_next(UcpdTxFault fault, unsigned count) {
        std::lock_guard<std::mutex> lk(m_);
        tx_fault_ = fault;
        tx_faults_ = count;
    }

    UcpdStats stats() {
        std::lock_guard<std::mutex> lk(m_);
        return stats_;
    }

    // Stricter than work_due(): a transfer that still waits for the device, such as a received
    // message not yet acknowledged, also counts as not idle.
    bool idle() {
        std::lock_guard<std::mutex> lk(m_);
        return to_peer_.empty() && from_peer_.empty() && !rx_busy_ && !tx_active_ && !delivering_;
    }

    // Work the thread can do without the device: device time waits for it.
    bool work_due() {
        std::lock_guard<std::mutex> lk(m_);
        return delivering_ || signalling_ > 0 || rx_drained_ || !to_peer_.empty() ||
               (!from_peer_.empty() && can_start_locked());
    }

    void delay_thread(std::chrono::microseconds delay) {
        std::lock_guard<std::mutex> lk(m_);
        delay_ = delay;
    }

    void before_raising_interrupt(std::function<void()> hook) {
        std::lock_guard<std::mutex> lk(m_);
        before_irq_ = std::move(hook);
    }

    // The DMA probes below answer from the current state and take m_ themselves, so they must not
    // be called with it held. Their conditions match those update_locked() uses to raise the
    // requests.
    bool rx_request() {
        std::lock_guard<std::mutex> lk(m_);
        return enabled_locked() && (load(kCfgr1) & UCPD_CFGR1_RXDMAEN) && !rx_.empty();
    }
    bool tx_request() {
        std::lock_guard<std::mutex> lk(m_);
        return enabled_locked() && (load(kCfgr1) & UCPD_CFGR1_TXDMAEN) && tx_active_ && tx_.size() < tx_size_;
    }

private:
    struct PeerEvent {
        enum Kind { Message, HardReset, Listening } kind;
        uint8_t ordered_set;
        std::vector<uint8_t> bytes;
        bool listening = false;
    };

    bool enabled_locked() const { return load(kCfgr1) & UCPD_CFGR1_UCPDEN; }

    // The line the source is on: the only one with a voltage state (0: none or both).
    unsigned peer_line_locked() const {
        if(cc_[0] != 0 && cc_[1] == 0) return 1;
        if(cc_[1] != 0 && cc_[0] == 0) return 2;
        return 0;
    }

    bool listening_locked() const {
        const uint32_t cr = load(kCr);
        const unsigned line = (cr & UCPD_CR_PHYCCSEL) ? 2 : 1;
        return enabled_locked() && (cr & UCPD_CR_PHYRXEN) && peer_line_locked() == line;
    }

    // The voltage states are live values, shown even while the detectors are disabled and their
    // events held back.
    uint32_t sr_locked() const {
        if(!enabled_locked()) return flags_;
        return flags_ | (uint32_t)cc_[0] << UCPD_SR_TYPEC_VSTATE_CC1_Pos |
               (uint32_t)cc_[1] << UCPD_SR_TYPEC_VSTATE_CC2_Pos;
    }

    // Both queues and the statistics survive. Forgetting the reported states makes the next enable
    // raise the Type-C events afresh.
    void reset_locked() {
        flags_ = 0;
        reported_[0] = reported_[1] = kUnknown;
        tx_active_ = false;
        tx_.clear();
        rx_.clear();
        rx_busy_ = false;
        rx_drained_ = false;
    }

    // The interrupt is noted only for a flag that goes from clear to set while unmasked; a masked
    // flag is still recorded in SR. Nothing is pended here, so each caller has to reach
    // update_locked() afterwards.
    void raise_locked(std::unique_lock<std::mutex>&, uint32_t flags) {
        if(flags & ~flags_ & load(kImr)) pend_ = true;
        flags_ |= flags;
    }

    // A detector that is on and sees a state other than the one it last
    // reported raises its line's Type-C event.
    void detect_locked() {
        if(!enabled_locked() || hold_events_) return;
        const uint32_t cr = load(kCr);
        if(!(cr & UCPD_CR_ANAMODE)) return;
        static constexpr uint32_t kEnable[2] = {UCPD_CR_CCENABLE_CC1, UCPD_CR_CCENABLE_CC2};
        static constexpr uint32_t kDisabled[2] = {UCPD_CR_CC1TCDIS, UCPD_CR_CC2TCDIS};
        static constexpr uint32_t kEvent[2] = {UCPD_SR_TYPECEVT1, UCPD_SR_TYPECEVT2};
        for(int i = 0; i < 2; i++) {
            // The comparison is with the last reported state, not the last seen: a line that goes
            // from 1 to 0 and back to 1 while its detector is disabled raises nothing when it is
            // enabled again.
            if(!(cr & kEnable[i]) || (cr & kDisabled[i]) || reported_[i] == cc_[i]) continue;
            reported_[i] = cc_[i];
            if(kEvent[i] & ~flags_ & load(kImr)) pend_ = true;
            flags_ |= kEvent[i];
        }
    }

    // An injected fault uses up one count and keeps the message from the peer. Discard and abort
    // set their flags, while an unreported one sets none, so the firmware gets no sign that the
    // send ended.
    void finish_tx_locked(std::unique_lock<std::mutex>& lk) {
        tx_active_ = false;
        if(tx_faults_ > 0) {
            tx_faults_--;
            if(tx_fault_ == UcpdTxFault::Discard) {
                stats_.discarded++;
                raise_locked(lk, UCPD_SR_TXMSGDISC);
            } else if(tx_fault_ == UcpdTxFault::Unreported) {
                stats_.unreported++;
            } else {
                stats_.aborted++;
                raise_locked(lk, UCPD_SR_TXMSGABT);
            }
            return;
        }
        stats_.sent++;
        raise_locked(lk, UCPD_SR_TXMSGSENT);
        const uint32_t cr = load(kCr);
        const unsigned line = (cr & UCPD_CR_PHYCCSEL) ? 2 : 1;
        // The message counts as sent whichever line is selected, but is queued for the peer only
        // if the source is on that line.
        if(peer_line_locked() == line) to_peer_.push_back({PeerEvent::Message, 0, std::vector<uint8_t>(tx_.begin(), tx_.end())});
    }

    // Interrupt line, DMA requests and the thread follow the state (the
    // requests and the line raised without this model's lock). Until they are
    // raised the model counts as working: a message just taken from the queue
    // whose interrupt is not pending yet must not look like a quiet device.
    void update_locked(std::unique_lock<std::mutex>& lk) {
        const bool listening = listening_locked();
        if(listening != was_listening_) {
            was_listening_ = listening;
            to_peer_.push_back({PeerEvent::Listening, 0, {}, listening});
        }
        if(!to_peer_.empty() || !from_peer_.empty()) wake_locked();
        // Taken and cleared under the lock, so when several threads come through here only one of
        // them pends the interrupt for a given note.
        const bool irq = pend_;
        pend_ = false;
        const uint32_t cfgr1 = load(kCfgr1);
        const bool rx_dma = enabled_locked() && (cfgr1 & UCPD_CFGR1_RXDMAEN) && !rx_.empty();
        const bool tx_dma = enabled_locked() && (cfgr1 & UCPD_CFGR1_TXDMAEN) && tx_active_ && tx_.size() < tx_size_;
        // A counter rather than a flag, since a register write and the model's thread can both be
        // past the unlock at once; work_due() stays true until the last one is back.
        signalling_++;
        std::function<void()> hook;
        // The hook fires once and on the model's thread only, so an interrupt raised by a register
        // write does not use it up.
        if(irq && before_irq_ && std::this_thread::get_id() == thread_id_) hook = std::exchange(before_irq_, nullptr);
        lk.unlock();
        if(hook) hook();
        if(irq) exception_pend(kIrq);
        if(rx_dma) dma_request(DmaController::Gpdma1, UCPD1_DMA_REQUEST_RX);
        if(tx_dma) dma_request(DmaController::Gpdma1, UCPD1_DMA_REQUEST_TX);
        lk.lock();
        if(--signalling_ == 0) {
            model_work_handoff();
            // A waiter that saw the model busy meanwhile looks again.
            lk.unlock();
            model_work_changed();
            lk.lock();
        }
    }

    // The thread is started on first need and detached. Since run() never returns, the model has
    // to stay alive for the rest of the process.
    void wake_locked() {
        if(!thread_started_) {
            thread_started_ = true;
            std::thread([this] { run(); }).detach();
        }
        cv_.notify_all();
    }

    // The device is ready for the next message: the last one taken and its
    // interrupt handled (so its receive DMA is armed again).
    bool rx_ready_locked() const {
        // Clearing the flags is not enough: while the handler is still active it may not have
        // armed its DMA again. A pending interrupt that is disabled does not hold the message
        // back, as no handler will run for it.
        return !rx_busy_ && !(flags_ & (UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND)) && !(exception_pending(kIrq) && exception_enabled(kIrq)) &&
               !exception_active(kIrq);
    }

    // Needs a non-empty queue and looks at its front only. A hard reset does not wait for the
    // device, and a message nobody listens for goes ahead at once to be counted as lost.
    bool can_start_locked() const {
        return from_peer_.front().hard_reset || !listening_locked() || rx_ready_locked();
    }

    // Before the thread waits: the device may be quiet now.
    void report_idle(std::unique_lock<std::mutex>& lk) {
        lk.unlock();
        model_work_changed();
        lk.lock();
    }

    // A slow host on purpose (tests): the thread stalls before each step.
    void stall(std::unique_lock<std::mutex>& lk) {
        // The lock is released during the sleep, so run() checks its conditions again after each
        // stall.
        if(delay_.count() == 0) return;
        const auto delay = delay_;
        lk.unlock();
        std::this_thread::sleep_for(delay);
        lk.lock();
    }

    void run() {
        std::unique_lock<std::mutex> lk(m_);
        thread_id_ = std::this_thread::get_id();
        bool worked = false;
        for(;;) {
            if(rx_drained_) {
                worked = true;
                stall(lk);
                lk.unlock();
                // The last byte must be in memory before the message end is raised, or the handler
                // could read a buffer that is one byte short. rx_drained_ stays set meanwhile,
                // which keeps the model counted as working.
                dma_settle(DmaController::Gpdma1);
                lk.lock();
                rx_drained_ = false;
                // The receiver may have been turned off or reset while the lock was free; then the
                // message is gone and no end is reported.
                if(rx_busy_) {
                    // Stored before the flag is raised, so a handler woken by it reads the right
                    // size.
                    store(kRxPaysz, rx_size_);
                    raise_locked(lk, UCPD_SR_RXMSGEND | (rx_error_ ? UCPD_SR_RXERR : 0u));
                    stats_.received++;
                    update_locked(lk);
                }
                continue;
            }
            if(!to_peer_.empty()) {
                worked = true;
                stall(lk);
                if(to_peer_.empty()) continue;
                PeerEvent e = std::move(to_peer_.front());
                to_peer_.pop_front();
                UcpdPeer* peer = peer_;
                // The event has already left the queue, so this flag alone keeps device time still
                // until the peer has returned. The peer is called without the lock and may
                // therefore queue its answer through ucpd_send().
                delivering_ = true;
                lk.unlock();
                if(peer != nullptr) {
                    if(e.kind == PeerEvent::Message) peer->ucpd_message(e.ordered_set, e.bytes);
                    else if(e.kind == PeerEvent::HardReset) peer->ucpd_hard_reset();
                    else peer->ucpd_listening(e.listening);
                }
                lk.lock();
                delivering_ = false;
                continue;
            }
            if(!from_peer_.empty() && can_start_locked()) {
                worked = true;
                stall(lk);
                if(!from_peer_.empty() && can_start_locked()) start_rx_locked(lk);
                continue;
            }
            // Reported once per stretch of work. The lock was released for it, so the loop looks
            // at the queues again before it sleeps.
            if(worked) {
                worked = false;
                report_idle(lk);
                continue;
            }
            if(!from_peer_.empty()) {
                // Waiting for the device's handler to end (device work, so
                // time stands still meanwhile): look again shortly.
                cv_.wait_for(lk, std::chrono::microseconds(200));
                continue;
            }
            cv_.wait(lk, [&] { return rx_drained_ || !to_peer_.empty() || !from_peer_.empty(); });
        }
    }

    void start_rx_locked(std::unique_lock<std::mutex>& lk) {
        Incoming in = std::move(from_peer_.front());
        from_peer_.pop_front();
        const uint32_t cfgr1 = load(kCfgr1);
        if(in.hard_reset) {
            // A hard reset needs a source on exactly one line, but neither the receiver enable nor
            // the matching line selection. It drops the message being received; one that is not
            // accepted is not counted as lost.
            if(enabled_locked() && (cfgr1 & UCPD_CFGR1_RXORDSETEN_HRST) && peer_line_locked() != 0) {
                stats_.hard_resets_received++;
                rx_.clear();
                rx_busy_ = false;
                raise_locked(lk, UCPD_SR_RXHRSTDET);
            }
        } else if(listening_locked() && in.ordered_set < 8 &&
                  (cfgr1 & (1u << (UCPD_CFGR1_RXORDSETEN_Pos + in.ordered_set)))) {
            store(kRxOrdset, in.ordered_set);
            rx_.assign(in.bytes.begin(), in.bytes.end());
            // Kept apart because rx_ shrinks as the DMA reads it, and RX_PAYSZR is written only at
            // the message end.
            rx_size_ = static_cast<uint32_t>(in.bytes.size());
            rx_error_ = in.error;
            rx_busy_ = true;
            raise_locked(lk, UCPD_SR_RXORDDET);
        } else {
            stats_.lost++;
        }
        // Raises the noted interrupt and the first receive DMA request for the bytes just queued.
        update_locked(lk);
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool thread_started_ = false;
    UcpdPeer* peer_ = nullptr;
    uint8_t cc_[2] = {0, 0};
    uint8_t reported_[2] = {kUnknown, kUnknown};
    uint32_t flags_ = 0;
    // An interrupt noted under the lock, waiting for update_locked() to pend it.
    bool pend_ = false;
    bool hold_events_ = false;
    bool was_listening_ = false;
    bool delivering_ = false;
    unsigned signalling_ = 0;  // update_locked() raising lines without the lock
    std::chrono::microseconds delay_{0};
    std::function<void()> before_irq_;  // a test's hold before the thread's next interrupt
    // Set when run() starts; until then it equals no running thread's id.
    std::thread::id thread_id_;
    bool tx_active_ = false;
    uint32_t tx_size_ = 0;
    std::deque<uint8_t> tx_;
    std::deque<uint8_t> rx_;
    uint32_t rx_size_ = 0;
    bool rx_error_ = false;
    bool rx_busy_ = false;
    bool rx_drained_ = false;
    UcpdTxFault tx_fault_ = UcpdTxFault::Discard;
    unsigned tx_faults_ = 0;
    std::deque<PeerEvent> to_peer_;
    std::deque<Incoming> from_peer_;
    UcpdStats stats_{};
};

// Not owned: the block list given to add_ucpd_models() holds the model. Null until that function
// has run, which is why ucpd() asks for the address map first.
Ucpd* ucpd_model = nullptr;

Ucpd& ucpd() {
    (void)peripheral_at(UCPD1_BASE);  // the address map exists
    return *ucpd_model;
}

}  // namespace

void add_ucpd_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto u = std::make_unique<Ucpd>();
    ucpd_model = u.get();
    blocks.push_back(std::move(u));
    Ucpd* m = ucpd_model;
    // The probes and the work check keep a plain pointer to the model, so the block must not be
    // destroyed while they can still be called.
    dma_probe_install(DmaController::Gpdma1, UCPD1_DMA_REQUEST_RX, [m] { return m->rx_request(); });
    dma_probe_install(DmaController::Gpdma1, UCPD1_DMA_REQUEST_TX, [m] { return m->tx_request(); });
    model_work_register([m] { return m->work_due(); });
}

void ucpd_set_cc(unsigned line, uint8_t vstate) { ucpd().set_cc(line, vstate); }
void ucpd_set_peer(UcpdPeer* peer) { ucpd().set_peer(peer); }
void ucpd_hold_typec_events(bool hold) { ucpd().hold_events(hold); }
void ucpd_send(uint8_t ordered_set, const std::vector<uint8_t>& bytes, bool error) {
    ucpd().send({false, ordered_set, bytes, error});
}
void ucpd_send_hard_reset() { ucpd().send({true, 0, {}, false}); }
bool ucpd_listening() { return ucpd().listening(); }
void ucpd_fail_next_transmit(UcpdTxFault fault, unsigned count) { ucpd().fail_next(fault, count); }
UcpdStats ucpd_stats() { return ucpd().stats(); }
bool ucpd_idle() { return ucpd().idle(); }
void ucpd_delay_thread(std::chrono::microseconds delay) { ucpd().delay_thread(delay); }
void ucpd_before_raising_interrupt(std::function<void()> hook) { ucpd().before_raising_interrupt(std::move(hook)); }

}  // namespace sim::chip

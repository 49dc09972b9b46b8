// USART1..3, UART4/5 and USART6 in FIFO mode: 8-byte transmit and receive
// FIFOs, RTS/CTS flow control, line errors, auto-baud, interrupt line and DMA
// requests. The wire is instantaneous (a byte leaves the transmit FIFO at once
// unless CTS flow control holds it), or, on a paced port, as fast as its baud
// rate lets it in device time: start, data and stop bits a byte, both ways, a
// byte arriving once its last bit is due.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "k47_device.h"
#include "k47_usart.h"
#include "models_i.h"
#include "sim/chip/core.h"
#include "sim/chip/dma.h"
#include "sim/chip/usart.h"

namespace sim::chip {
namespace {

constexpr size_t kFifoDepth = 8;
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCr3 = 0x08, kRqr = 0x18, kIsr = 0x1C, kIcr = 0x20, kRdr = 0x24,
                   kTdr = 0x28;
constexpr uint32_t kBrr = 0x0C, kPresc = 0x2C;
constexpr uint32_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint32_t kErrorFlags = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;
// The grain of the device time a paced wire follows: a SysTick period. A byte starts once
// the line is free, at the earliest at the time the last wrap reached, and bytes are taken
// onto the wire for the coming period only; each arrives at the first wrap after its end.
constexpr double kWireGrainNs = 1e6;

struct PortInfo {
    uint32_t base;
    IRQn_Type irq;
    uint32_t dma_tx;
    uint32_t dma_rx;
};

constexpr std::array<PortInfo, static_cast<size_t>(UsartPort::Count)> kPorts{{
    {USART1_BASE, USART1_IRQn, 25, 24},
    {USART2_BASE, USART2_IRQn, 27, 26},
    {USART3_BASE, USART3_IRQn, 29, 28},
    {UART4_BASE, UART4_IRQn, 31, 30},
    {UART5_BASE, UART5_IRQn, 33, 32},
    {USART6_BASE, USART6_IRQn, 122, 121},
}};

// The console's pseudo-terminal when k47-sim opened one (K47_CONSOLE_FD), else -1.
int console_fd() {
    static const int fd = [] {
        const char* v = std::getenv("K47_CONSOLE_FD");
        if(v == nullptr || *v == '\0') return -1;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        return (*end == '\0' && n >= 0 && n < 65536) ? static_cast<int>(n) : -1;
    }();
    return fd;
}

// USART6's TX line: standard output, and the pseudo-terminal if any (where
// bytes nobody reads are dropped rather than holding the firmware up).
void console_sink(uint8_t byte) {
    while(::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    if(console_fd() >= 0) {
        while(::write(console_fd(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

class Usart final : public Peripheral {
public:
    explicit Usart(const PortInfo& info) : Peripheral(info.base, 0x400), info_(info) {}

    uint32_t read(uint32_t offset) override {
        std::unique_lock<std::mutex> lk(m_);
        switch(offset) {
        case kIsr: return isr_locked();
        case kRdr: {
            if(rx_.empty()) return 0;
            const uint32_t v = rx_.front().byte;
            rx_.pop_front();
            if(paced_) deliver_rx_locked();
            refresh_errors_locked();
            update_locked(lk);
            notify_rts_locked(lk);
            return v;
        }
        case kTdr: return 0;
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::unique_lock<std::mutex> lk(m_);
        bool abr_asked = false;
        switch(offset) {
        case kCr1: {
            const uint32_t before = load(kCr1);
            store(kCr1, value);
            if((before & USART_CR1_UE) && !(value & USART_CR1_UE)) {
                // Disabling the port resets its FIFOs and status.
                tx_.clear();
                rx_.clear();
                tx_wire_.clear();
                rx_wire_.clear();
                flags_ = 0;
            }
            break;
        }
        case kCr2:
            store(kCr2, value);
            if(value & USART_CR2_ABREN) abr_ = AutoBaud::Waiting, abr_asked = true;
            break;
        case kRqr:
            if(value & USART_RQR_TXFRQ) tx_.clear();
            if(value & USART_RQR_RXFRQ) rx_.clear();
            if(value & USART_RQR_ABRRQ) abr_ = AutoBaud::Waiting, abr_asked = true;
            break;
        case kIsr: return;  // read-only
        case kIcr:
            flags_ &= ~(value & (USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF));
            break;
        case kRdr: return;
        case kTdr:
            if(enabled(USART_CR1_TE) && tx_.size() < kFifoDepth) tx_.push_back(static_cast<uint8_t>(value & 0x1FFu));
            break;
        default: store(offset, value); break;
        }
        drain_locked(lk);
        update_locked(lk);
        if(offset == kCr1 || offset == kRqr || offset == kCr3) notify_rts_locked(lk);
        if(abr_asked && abr_listener_) {
            UsartAutoBaudListener listener = abr_listener_;
            lk.unlock();
            listener();
            lk.lock();
        }
    }

    void set_auto_baud_listener(UsartAutoBaudListener listener) {
        std::lock_guard<std::mutex> lk(m_);
        abr_listener_ = std::move(listener);
    }

    // Kernel-clock cycles per bit, times two (so OVER8's half steps stay whole).
    uint64_t divisor_x2() {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t code = load(kPresc) & 0xFu;
        const uint64_t presc = kPrescalers[code < 12u ? code : 11u];
        const uint32_t brr = load(kBrr) & 0xFFFFu;
        if(load(kCr1) & USART_CR1_OVER8) return presc * ((brr & 0xFFF0u) | ((brr & 7u) << 1));
        return presc * brr * 2u;
    }

    // A byte's time on the wire in device nanoseconds: start bit, data bits (parity among
    // them) and stop bits, at the bit time of the kernel clock (160 MHz) and divider.
    double byte_ns_locked() const {
        const uint32_t code = load(kPresc) & 0xFu;
        const uint64_t presc = kPrescalers[code < 12u ? code : 11u];
        const uint32_t brr = load(kBrr) & 0xFFFFu;
        const uint64_t x2 = (load(kCr1) & USART_CR1_OVER8) ? presc * ((brr & 0xFFF0u) | ((brr & 7u) << 1))
                                                          : presc * brr * 2u;
        const uint32_t cr1 = load(kCr1);
        const double data = (cr1 & USART_CR1_M1) ? 7.0 : (cr1 & USART_CR1_M0) ? 9.0 : 8.0;
        static constexpr double kStop[] = {1.0, 0.5, 2.0, 1.5};
        const double stop = kStop[(load(kCr2) & USART_CR2_STOP_Msk) >> USART_CR2_STOP_Pos];
        return (1.0 + data + stop) * static_cast<double>(x2) / 2.0 * 1e9 / static_cast<double>(kCoreClockHz);
    }

    // Takes the wire for one byte at device time `now` if the line is free within the coming
    // period; `free_ns` is when the line is free again, `*end` when the byte has arrived.
    bool wire_take_locked(double* free_ns, uint64_t now, double* end) {
        const double start = std::max(*free_ns, static_cast<double>(now));
        if(start >= static_cast<double>(now) + kWireGrainNs) return false;
        *end = *free_ns = start + byte_ns_locked();
        return true;
    }
    bool wire_free_locked(double free_ns, uint64_t now) const {
        return free_ns < static_cast<double>(now) + kWireGrainNs;
    }

    void set_paced(bool paced) {
        std::unique_lock<std::mutex> lk(m_);
        paced_ = paced;
        tx_free_ns_ = rx_free_ns_ = static_cast<double>(systick_device_ns());
        tx_wire_.clear();
        rx_wire_.clear();
        rx_held_ = false;
        refresh_busy_locked();
    }
    bool paced() {
        std::lock_guard<std::mutex> lk(m_);
        return paced_;
    }
    // Device time moved on: the bytes due by now go out, and a sender held by the wire
    // looks again.
    void time_reached() {
        std::unique_lock<std::mutex> lk(m_);
        if(!paced_) return;
        deliver_rx_locked();
        drain_locked(lk);
        update_locked(lk);
        const bool sender = rx_held_;
        rx_held_ = false;
        refresh_busy_locked();
        if(sender) notify_rts_locked(lk);
    }
    // Whether the wire has work that follows time: bytes waiting in the transmit FIFO for it,
    // or a sender it held back.
    bool wire_busy() const { return wire_busy_.load(); }

    void set_sink(UsartSink sink) {
        std::unique_lock<std::mutex> lk(m_);
        sink_ = std::move(sink);
    }

    bool receive(uint8_t byte, uint32_t errors) {
        std::unique_lock<std::mutex> lk(m_);
        if(!enabled(USART_CR1_RE)) return false;
        if(paced_) {
            // On the wire until its last bit is due (a sender that did not wait for the line
            // still has it arrive, after the bytes before).
            double end = 0;
            if(!wire_take_locked(&rx_free_ns_, systick_device_ns(), &end)) end = rx_free_ns_ += byte_ns_locked();
            rx_wire_.push_back({byte, errors, end});
            refresh_busy_locked();
            deliver_rx_locked();
        } else {
            arrive_locked(byte, errors);
        }
        update_locked(lk);
        return true;
    }

    // A byte's last bit came in: into the receive FIFO (overrun when it is full).
    void arrive_locked(uint8_t byte, uint32_t errors) {
        if(rx_.size() >= kFifoDepth) {
            flags_ |= USART_ISR_ORE;
        } else {
            uint32_t f = 0;
            if((errors & UsartLineErrorParity) && (load(kCr1) & USART_CR1_PCE)) f |= USART_ISR_PE;
            if(errors & UsartLineErrorFraming) f |= USART_ISR_FE;
            if(errors & UsartLineErrorNoise) f |= USART_ISR_NE;
            rx_.push_back({byte, f});
            refresh_errors_locked();
        }
    }

    // The paced wire's bytes whose last bit is due, while the FIFO has room for them (a full
    // FIFO holds the wire rather than overrun: the receive DMA empties it within the period).
    void deliver_rx_locked() {
        const double now = static_cast<double>(systick_device_ns());
        while(!rx_wire_.empty() && rx_wire_.front().end_ns <= now && rx_.size() < kFifoDepth) {
            arrive_locked(static_cast<uint8_t>(rx_wire_.front().byte), rx_wire_.front().errors);
            rx_wire_.pop_front();
        }
        refresh_busy_locked();
    }

    // The DMA request levels (the DMA model asks before each beat).
    bool rx_request() {
        std::lock_guard<std::mutex> lk(m_);
        return (load(kCr1) & USART_CR1_UE) && (load(kCr3) & USART_CR3_DMAR) && !rx_.empty();
    }
    bool tx_request() {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t cr1 = load(kCr1);
        return (cr1 & USART_CR1_UE) && (cr1 & USART_CR1_TE) && (load(kCr3) & USART_CR3_DMAT) && tx_.size() < kFifoDepth;
    }

    void set_rts_listener(UsartRtsListener listener) {
        std::lock_guard<std::mutex> lk(m_);
        rts_listener_ = std::move(listener);
    }

    void set_cts(bool clear) {
        std::unique_lock<std::mutex> lk(m_);
        cts_ = clear;
        drain_locked(lk);
        update_locked(lk);
    }

    bool rx_room() {
        std::lock_guard<std::mutex> lk(m_);
        return enabled(USART_CR1_RE) && rx_.size() < kFifoDepth;
    }

    bool wire_ready() {
        std::lock_guard<std::mutex> lk(m_);
        return rx_wire_ready_locked();
    }

    bool rts() {
        std::lock_guard<std::mutex> lk(m_);
        if(!(load(kCr3) & USART_CR3_RTSE)) return true;
        return enabled(USART_CR1_RE) && rx_.size() < kFifoDepth;
    }

    bool rx_dma() {
        std::lock_guard<std::mutex> lk(m_);
        return enabled(USART_CR1_RE) && (load(kCr3) & USART_CR3_DMAR);
    }

    void auto_baud(bool ok) {
        std::unique_lock<std::mutex> lk(m_);
        if(abr_ == AutoBaud::Waiting) abr_ = ok ? AutoBaud::Done : AutoBaud::Failed;
    }

private:
    enum class AutoBaud { Off, Waiting, Done, Failed };
    struct RxByte {
        uint8_t byte;
        uint32_t flags;  // line errors that came with it
    };

    bool enabled(uint32_t bit) const {
        const uint32_t cr1 = load(kCr1);
        return (cr1 & USART_CR1_UE) && (cr1 & bit);
    }

    // A received byte's errors show while it is the oldest in the FIFO.
    void refresh_errors_locked() {
        if(!rx_.empty()) flags_ |= rx_.front().flags;
    }

    uint32_t isr_locked() const {
        uint32_t v = flags_ & kErrorFlags;
        const uint32_t cr1 = load(kCr1);
        if(!rx_.empty()) v |= USART_ISR_RXNE_RXFNE;
        if(rx_.size() >= kFifoDepth) v |= USART_ISR_RXFF;
        if(tx_.size() < kFifoDepth) v |= USART_ISR_TXE_TXFNF;
        if(tx_.empty()) v |= USART_ISR_TXFE;
        if(tx_.empty() && tx_wire_.empty()) v |= USART_ISR_TC;
        if(cts_) v |= USART_ISR_CTS;
        if((cr1 & USART_CR1_UE) && (cr1 & USART_CR1_TE)) v |= USART_ISR_TEACK;
        if((cr1 & USART_CR1_UE) && (cr1 & USART_CR1_RE)) v |= USART_ISR_REACK;
        if(abr_ == AutoBaud::Done) v |= USART_ISR_ABRF;
        if(abr_ == AutoBaud::Failed) v |= USART_ISR_ABRF | USART_ISR_ABRE;
        return v;
    }

    bool held_locked() const { return (load(kCr3) & USART_CR3_CTSE) && !cts_; }

    // A paced wire still carrying the bytes before holds the sender until the next wrap.
    bool rx_wire_ready_locked() {
        if(!paced_ || wire_free_locked(rx_free_ns_, systick_device_ns())) return true;
        rx_held_ = true;
        refresh_busy_locked();
        return false;
    }

    // Work that follows time ends any quiet stretch under way (the SysTick's lock is taken
    // after the port's, never the other way round).
    void refresh_busy_locked() {
        const bool tx_waiting = (!tx_.empty() && !held_locked()) || !tx_wire_.empty();
        const bool busy = paced_ && (tx_waiting || rx_held_ || !rx_wire_.empty());
        if(busy && !wire_busy_.exchange(true)) systick_quiet_end();
        if(!busy) wire_busy_.store(false);
    }

    void drain_locked(std::unique_lock<std::mutex>& lk) {
        if(draining_) return;
        draining_ = true;
        const uint64_t now = systick_device_ns();
        while(!tx_.empty() && !held_locked()) {
            if(paced_) {
                // Onto the wire while the coming period has room; the rest waits in the FIFO.
                double end = 0;
                if(!wire_take_locked(&tx_free_ns_, now, &end)) break;
                tx_wire_.push_back({tx_.front(), 0, end});
                tx_.pop_front();
                continue;
            }
            const uint8_t b = static_cast<uint8_t>(tx_.front());
            tx_.pop_front();
            UsartSink sink = sink_;
            lk.unlock();
            if(sink) sink(b);
            lk.lock();
        }
        // The bytes whose last bit is out reach the peer.
        while(!tx_wire_.empty() && tx_wire_.front().end_ns <= static_cast<double>(now)) {
            const uint8_t b = static_cast<uint8_t>(tx_wire_.front().byte);
            tx_wire_.pop_front();
            UsartSink sink = sink_;
            lk.unlock();
            if(sink) sink(b);
            lk.lock();
        }
        draining_ = false;
        refresh_busy_locked();
    }

    void notify_rts_locked(std::unique_lock<std::mutex>& lk) {
        if(!rts_listener_) return;
        UsartRtsListener listener = rts_listener_;
        lk.unlock();
        listener();
        lk.lock();
    }

    // Interrupt line and DMA requests follow the state.
    void update_locked(std::unique_lock<std::mutex>& lk) {
        const uint32_t cr1 = load(kCr1);
        const uint32_t cr3 = load(kCr3);
        const uint32_t isr = isr_locked();
        bool irq = false;
        if((cr1 & USART_CR1_RXNEIE_RXFNEIE) && (isr & USART_ISR_RXNE_RXFNE)) irq = true;
        if((cr1 & USART_CR1_PEIE) && (isr & USART_ISR_PE)) irq = true;
        if((cr3 & USART_CR3_EIE) && (isr & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE))) irq = true;
        if((cr1 & USART_CR1_TCIE) && (isr & USART_ISR_TC)) irq = true;
        if((cr1 & USART_CR1_TXEIE_TXFNFIE) && (isr & USART_ISR_TXE_TXFNF) && (cr1 & USART_CR1_TE)) irq = true;
        const bool rx_dma = (cr1 & USART_CR1_UE) && (cr3 & USART_CR3_DMAR) && !rx_.empty();
        const bool tx_dma = (cr1 & USART_CR1_UE) && (cr1 & USART_CR1_TE) && (cr3 & USART_CR3_DMAT) &&
                            tx_.size() < kFifoDepth;
        lk.unlock();
        if(irq) exception_pend(kExceptionIrq0 + static_cast<uint32_t>(info_.irq));
        if(rx_dma) dma_request(DmaController::Gpdma1, info_.dma_rx);
        if(tx_dma) dma_request(DmaController::Gpdma1, info_.dma_tx);
        lk.lock();
    }

    const PortInfo info_;
    std::mutex m_;
    struct WireByte {
        uint16_t byte;
        uint32_t errors;
        double end_ns;  // device time its last bit is due
    };
    std::deque<uint16_t> tx_;
    std::deque<RxByte> rx_;
    std::deque<WireByte> tx_wire_, rx_wire_;  // on a paced wire, oldest first
    uint32_t flags_ = 0;  // sticky error flags until cleared through ICR
    bool cts_ = true;
    bool draining_ = false;
    bool paced_ = false;
    double tx_free_ns_ = 0;  // device time at which the wire is free again, each way
    double rx_free_ns_ = 0;
    bool rx_held_ = false;   // a sender was told to wait for the wire
    std::atomic<bool> wire_busy_{false};
    AutoBaud abr_ = AutoBaud::Off;
    UsartSink sink_;
    UsartRtsListener rts_listener_;
    UsartAutoBaudListener abr_listener_;
};

std::array<Usart*, static_cast<size_t>(UsartPort::Count)> usarts{};

Usart& usart(UsartPort port) { return *usarts.at(static_cast<size_t>(port)); }

}  // namespace

void add_usart_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    for(size_t i = 0; i < kPorts.size(); i++) {
        auto u = std::make_unique<Usart>(kPorts[i]);
        usarts[i] = u.get();
        blocks.push_back(std::move(u));
    }
    // The DMA model (made before) asks for the request levels before each beat.
    for(size_t i = 0; i < kPorts.size(); i++) {
        Usart* u = usarts[i];
        dma_probe_install(DmaController::Gpdma1, kPorts[i].dma_rx, [u] { return u->rx_request(); });
        dma_probe_install(DmaController::Gpdma1, kPorts[i].dma_tx, [u] { return u->tx_request(); });
    }
    Usart* console = usarts[static_cast<size_t>(UsartPort::Usart6)];
    console->set_sink(console_sink);
    // What is typed on the pseudo-terminal arrives on USART6's RX line.
    if(console_fd() >= 0) {
        std::thread([console] {
            for(;;) {
                struct pollfd p = {console_fd(), POLLIN, 0};
                if(::poll(&p, 1, -1) < 0) continue;
                uint8_t buf[64];
                const ssize_t n = ::read(console_fd(), buf, sizeof(buf));
                for(ssize_t i = 0; i < n; i++) console->receive(buf[i], UsartLineErrorNone);
            }
        }).detach();
    }
}

void usart_set_sink(UsartPort port, UsartSink sink) {
    (void)peripheral_at(USART1_BASE);  // the address map exists
    usart(port).set_sink(std::move(sink));
}

bool usart_receive(UsartPort port, uint8_t byte, uint32_t errors) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).receive(byte, errors);
}

void usart_set_cts(UsartPort port, bool clear_to_send) {
    (void)peripheral_at(USART1_BASE);
    usart(port).set_cts(clear_to_send);
}

bool usart_rts(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).rts();
}

bool usart_rx_dma(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).rx_dma();
}

void usart_set_rts_listener(UsartPort port, UsartRtsListener listener) {
    (void)peripheral_at(USART1_BASE);
    usart(port).set_rts_listener(std::move(listener));
}

void usart_set_auto_baud_listener(UsartPort port, UsartAutoBaudListener listener) {
    (void)peripheral_at(USART1_BASE);
    usart(port).set_auto_baud_listener(std::move(listener));
}

bool usart_rx_room(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).rx_room();
}

uint64_t usart_divisor_x2(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).divisor_x2();
}

void usart_set_paced(UsartPort port, bool paced) {
    (void)peripheral_at(USART1_BASE);
    static std::once_flag follow;
    std::call_once(follow, [] {
        systick_add_follower({[](uint64_t) {
                                  for(Usart* u : usarts)
                                      if(u != nullptr) u->time_reached();
                              },
                              [] {
                                  for(Usart* u : usarts)
                                      if(u != nullptr && u->wire_busy()) return true;
                                  return false;
                              }});
    });
    usart(port).set_paced(paced);
}

bool usart_wire_ready(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).wire_ready();
}

bool usart_wire_busy(UsartPort port) {
    (void)peripheral_at(USART1_BASE);
    return usart(port).wire_busy();
}

void usart_auto_baud_complete(UsartPort port, bool ok) {
    (void)peripheral_at(USART1_BASE);
    usart(port).auto_baud(ok);
}

}  // namespace sim::chip

// GPIO ports and the EXTI: pin levels, pulls, open drain and edges. One mutex
// covers all ports and the EXTI, so an edge and its pending bit are one step.
#include "sim/chip/gpio.h"

#include <array>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/core.h"

namespace sim::chip {
namespace {

struct PinState {
    PinDrive outside = PinDrive::Released;
    PinDrive alternate = PinDrive::Released;
    PinPull board = PinPull::None;
};

class Exti;

struct Pins {
    std::mutex m;
    std::array<std::array<PinState, kGpioPins>, kGpioPorts> pins{};
    std::array<uint16_t, kGpioPorts> levels{};
    std::array<Peripheral*, kGpioPorts> ports{};
    std::array<std::array<PinListener, kGpioPins>, kGpioPorts> listeners{};
    std::array<uint16_t, kGpioPorts> wires{};  // levels on the wire, for the listeners
    Exti* exti = nullptr;
};

Pins& pins() {
    static Pins* p = new Pins;
    return *p;
}

constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18,
                   kBrr = 0x28;

class Exti final : public Peripheral {
public:
    Exti() : Peripheral(EXTI_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(pins().m);
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(pins().m);
        switch(offset) {
        case 0x08:  // SWIER: a software rising edge
            store(0x0C, load(0x0C) | (value & 0xFFFFu));
            raise(value & 0xFFFFu);
            return;
        case 0x0C:
        case 0x10: store(offset, load(offset) & ~value); return;  // write 1 to clear
        case 0x80: {
            const uint32_t before = load(0x80);
            store(0x80, value);
            raise(value & ~before & (load(0x0C) | load(0x10)));
            return;
        }
        default: store(offset, value); return;
        }
    }

    // Pin `pin` of `port` changed level; the caller holds the pins mutex.
    void edge_locked(unsigned port, unsigned pin, bool rising) {
        const uint32_t cr = load(0x60 + 4 * (pin / 4));
        if(((cr >> EXTI_EXTICR_SHIFT(pin)) & EXTI_EXTICR_MASK) != port) return;
        const uint32_t bit = 1u << pin;
        const uint32_t trigger = load(rising ? 0x00 : 0x04);
        if(!(trigger & bit)) return;
        const uint32_t pending = rising ? 0x0C : 0x10;
        store(pending, load(pending) | bit);
        raise(bit);
    }

private:
    void raise(uint32_t lines) {
        lines &= load(0x80);
        for(unsigned line = 0; line < kGpioPins; line++)
            if(lines & (1u << line)) exception_pend(kExceptionIrq0 + EXTI0_IRQn + line);
    }
};

uint32_t field2(uint32_t reg, unsigned pin) { return (reg >> (2 * pin)) & 3u; }

// The level of one pin from the port's registers and the outside; the caller holds the mutex.
bool level_locked(unsigned index, unsigned pin, bool last, uint32_t moder, uint32_t otyper,
                  uint32_t pupdr, uint32_t odr) {
    const PinState& s = pins().pins[index][pin];
    const uint32_t mode = field2(moder, pin);
    if(mode == GPIO_MODER_ANALOG) return false;  // input buffer off: reads 0
    const bool open_drain = otyper & (1u << pin);
    PinDrive own = PinDrive::Released;
    if(mode == GPIO_MODER_OUTPUT) own = (odr & (1u << pin)) ? PinDrive::High : PinDrive::Low;
    if(mode == GPIO_MODER_ALTERNATE) own = s.alternate;
    if(open_drain && own == PinDrive::High) own = PinDrive::Released;
    if(own == PinDrive::High) return true;
    if(own == PinDrive::Low && !open_drain) return false;
    // Wired-AND: any driver pulling low wins over the pulls.
    if(own == PinDrive::Low || s.outside == PinDrive::Low) return false;
    if(s.outside == PinDrive::High) return true;
    const uint32_t pull = field2(pupdr, pin);
    if(pull == GPIO_PUPDR_UP) return true;
    if(pull == GPIO_PUPDR_DOWN) return false;
    if(s.board == PinPull::Up) return true;
    if(s.board == PinPull::Down) return false;
    return last;
}

class GpioPort final : public Peripheral {
public:
    GpioPort(unsigned index)
        : Peripheral(GPIOA_BASE + index * K47_GPIO_PORT_STRIDE, K47_GPIO_PORT_STRIDE), index_(index) {
        // Reset state: analog everywhere but the debug pins (PA13, PA14, PA15, PB3, PB4).
        if(index == 0) {
            store(kModer, 0xABFFFFFFu);
            store(kPupdr, 0x64000000u);
            store(0x08, 0x0C000000u);
        } else if(index == 1) {
            store(kModer, 0xFFFFFEBFu);
            store(kPupdr, 0x00000100u);
            store(0x08, 0x000000C0u);
        } else {
            store(kModer, 0xFFFFFFFFu);
        }
    }

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(pins().m);
        if(offset == kIdr) return pins().levels[index_];
        if(offset == kBsrr || offset == kBrr) return 0;
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(pins().m);
        switch(offset) {
        case kIdr: return;
        case kBsrr: {
            const uint32_t set = value & 0xFFFFu;
            const uint32_t reset = (value >> 16) & ~set;  // set wins
            store(kOdr, (load(kOdr) | set) & ~reset);
            break;
        }
        case kBrr: store(kOdr, load(kOdr) & ~(value & 0xFFFFu)); break;
        case kOdr: store(kOdr, value & 0xFFFFu); break;
        default: store(offset, value); break;
        }
        update_locked();
    }

    // Recomputes every pin and reports the edges to the EXTI; the caller holds the mutex.
    void update_locked() {
        const uint32_t moder = load(kModer), otyper = load(kOtyper), pupdr = load(kPupdr), odr = load(kOdr);
        uint16_t& levels = pins().levels[index_];
        for(unsigned pin = 0; pin < kGpioPins; pin++) {
            const bool last = levels & (1u << pin);
            const bool now = level_locked(index_, pin, last, moder, otyper, pupdr, odr);
            if(now == last) continue;
            levels = static_cast<uint16_t>(now ? (levels | (1u << pin)) : (levels & ~(1u << pin)));
            if(pins().exti != nullptr) pins().exti->edge_locked(index_, pin, now);
        }
        uint16_t& wires = pins().wires[index_];
        // Every pin's wire is kept, so a model may sample one it does not listen to.
        for(unsigned pin = 0; pin < kGpioPins; pin++) {
            const bool last = wires & (1u << pin);
            const bool now = wire_level_locked(index_, pin, last, moder, otyper, pupdr, odr);
            if(now == last) continue;
            wires = static_cast<uint16_t>(now ? (wires | (1u << pin)) : (wires & ~(1u << pin)));
            if(pins().listeners[index_][pin]) pins().listeners[index_][pin](now);
        }
    }

    // What the outside sees: an analog pin (input buffer off) drives nothing
    // and its pulls are off, so the board's resistor sets the wire.
    static bool wire_level_locked(unsigned index, unsigned pin, bool last, uint32_t moder, uint32_t otyper,
                                  uint32_t pupdr, uint32_t odr) {
        if(field2(moder, pin) == GPIO_MODER_ANALOG) {
            moder &= ~(3u << (pin * 2));
            pupdr &= ~(3u << (pin * 2));
        }
        return level_locked(index, pin, last, moder, otyper, pupdr, odr);
    }

private:
    unsigned index_;
};

GpioPort& port_model(unsigned port) {
    peripheral_at(GPIOA_BASE);  // the map exists once any block is asked for
    if(port >= kGpioPorts) std::abort();
    return *static_cast<GpioPort*>(pins().ports[port]);
}

template <typename F>
void change_pin(unsigned port, unsigned pin, F change) {
    GpioPort& p = port_model(port);
    if(pin >= kGpioPins) std::abort();
    std::lock_guard<std::mutex> lk(pins().m);
    change(pins().pins[port][pin]);
    p.update_locked();
}

}  // namespace

void add_pin_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    for(unsigned i = 0; i < kGpioPorts; i++) {
        auto port = std::make_unique<GpioPort>(i);
        pins().ports[i] = port.get();
        blocks.push_back(std::move(port));
    }
    auto exti = std::make_unique<Exti>();
    pins().exti = exti.get();
    blocks.push_back(std::move(exti));
}

void pin_drive(unsigned port, unsigned pin, PinDrive drive) {
    change_pin(port, pin, [&](PinState& s) { s.outside = drive; });
}

void pin_board_pull(unsigned port, unsigned pin, PinPull pull) {
    change_pin(port, pin, [&](PinState& s) { s.board = pull; });
}

void pin_alternate_drive(unsigned port, unsigned pin, PinDrive drive) {
    change_pin(port, pin, [&](PinState& s) { s.alternate = drive; });
}

void pin_set_listener(unsigned port, unsigned pin, PinListener listener) {
    port_model(port);
    if(pin >= kGpioPins) std::abort();
    std::lock_guard<std::mutex> lk(pins().m);
    pins().listeners[port][pin] = std::move(listener);
    // The wire's level now (the new listener hears it if it changed).
    GpioPort& p = port_model(port);
    p.update_locked();
}

bool pin_wire_level(unsigned port, unsigned pin) {
    port_model(port);
    std::lock_guard<std::mutex> lk(pins().m);
    return pins().wires[port] & (1u << pin);
}

bool pin_wire_level_in_listener(unsigned port, unsigned pin) {
    if(port >= kGpioPorts || pin >= kGpioPins) std::abort();
    return pins().wires[port] & (1u << pin);
}

bool pin_level(unsigned port, unsigned pin) {
    port_model(port);
    std::lock_guard<std::mutex> lk(pins().m);
    return pins().levels[port] & (1u << pin);
}

}  // namespace sim::chip

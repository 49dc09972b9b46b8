/*
 * Configures pins and delivers their edge interrupts to callbacks. A pin's line number, 0 to 15,
 * selects both its EXTI line and its slot in gpio_interrupt, and pins of the same number on
 * different ports share them. An interrupt mode sets the line's port and edges but leaves it
 * masked; adding a callback fills the slot and unmasks the line, after which the line's handler
 * calls it. Changes to registers and slots run in critical sections, since many pins share one
 * register.
 */
#include "vexa_hal_gpio.h"

#include <core/check.h>
#include <core/critical.h>

namespace {

constexpr uint32_t kLines = 16;

// The port's EXTI selector (A 0 .. J 9), or -1 for anything else. The ports are found by
// their base addresses in flash, not a table of blocks built on the caller's stack (40 bytes
// of a 512-byte thread's stack on the chip).
constexpr uint32_t kPortBases[] = {GPIOA_BASE, GPIOB_BASE, GPIOC_BASE, GPIOD_BASE, GPIOE_BASE,
                                   GPIOF_BASE, GPIOG_BASE, GPIOH_BASE, GPIOI_BASE, GPIOJ_BASE};

int32_t port_index(const GPIO_TypeDef* port) {
    // The position in the table is the port's number, used for the EXTI selector and the PWR pull
    // registers alike, so the order of the entries matters.
    for(int32_t i = 0; i < static_cast<int32_t>(sizeof(kPortBases) / sizeof(kPortBases[0])); i++)
        if(K47_BLOCK(GPIO_TypeDef, kPortBases[i]) == port) return i;
    return -1;
}

struct PinRef {
    uint32_t port;
    uint32_t line;
};

PinRef check_pin(const GpioPin* gpio) {
    vexa_check(gpio != nullptr);
    const int32_t port = port_index(gpio->port);
    const uint16_t mask = gpio->pin;
    // Exactly one pin bit is allowed: 0x0008 & 0x0007 is 0 and passes, while 0x000C & 0x000B
    // leaves 0x0008 and is refused.
    if(port < 0 || mask == 0U || (mask & (mask - 1U)) != 0U) vexa_crash("Invalid argument");
    return {static_cast<uint32_t>(port), vexa_hal_gpio_get_pin_num(gpio)};
}

K47_IOM32& exticr(uint32_t line) {
    return EXTI->EXTICR[line / 4U];
}

uint32_t routed_port(uint32_t line) {
    return (exticr(line) >> EXTI_EXTICR_SHIFT(line)) & EXTI_EXTICR_MASK;
}

void set2(K47_IOM32& reg, uint32_t line, uint32_t value) {
    reg = (reg & ~(3U << (2U * line))) | (value << (2U * line));
}

void set_pull(GPIO_TypeDef* port, uint32_t port_number, uint32_t line, GpioPull pull) {
    const uint32_t bit = 1U << line;
    // The pull is kept twice, in the port and in the PWR block, and both must agree. Each case
    // also clears the opposite PWR bit, so that up and down are never left set together by a
    // change of pull.
    PWR_PortPull_TypeDef& standby = PWR->PORT[port_number];
    switch(pull) {
    case GpioPullNo:
        set2(port->PUPDR, line, GPIO_PUPDR_NONE);
        standby.PUCR &= ~bit;
        standby.PDCR &= ~bit;
        return;
    case GpioPullUp:
        set2(port->PUPDR, line, GPIO_PUPDR_UP);
        standby.PUCR |= bit;
        standby.PDCR &= ~bit;
        return;
    case GpioPullDown:
        set2(port->PUPDR, line, GPIO_PUPDR_DOWN);
        standby.PUCR &= ~bit;
        standby.PDCR |= bit;
        return;
    }
    vexa_crash("Incorrect GpioPull");
}

// Masks the line and forgets its edges.
void line_teardown(uint32_t line) {
    const uint32_t bit = 1U << line;
    // Mask first, so the line cannot fire while its edges are taken down. The callback slot is not
    // touched; vexa_hal_gpio_remove_int_callback empties it.
    EXTI->IMR1 &= ~bit;
    EXTI->RPR1 = bit;
    EXTI->FPR1 = bit;
    EXTI->RTSR1 &= ~bit;
    EXTI->FTSR1 &= ~bit;
}

bool is_exti_mode(GpioMode mode) {
    // Relies on the enum order: the interrupt modes and then the event modes must stay contiguous
    // between these two ends.
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

void configure_exti(const PinRef& ref, GpioMode mode) {
    const uint32_t bit = 1U << ref.line;
    const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
    const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
    K47_IOM32& cr = exticr(ref.line);
    cr = (cr & ~(EXTI_EXTICR_MASK << EXTI_EXTICR_SHIFT(ref.line))) | (ref.port << EXTI_EXTICR_SHIFT(ref.line));
    if(rise) {
        EXTI->RTSR1 |= bit;
    } else {
        // An edge left from an earlier mode has to go, or a change from both edges to falling
        // would still fire on rising.
        EXTI->RTSR1 &= ~bit;
    }
    if(fall) {
        EXTI->FTSR1 |= bit;
    } else {
        EXTI->FTSR1 &= ~bit;
    }
    // Event modes are unmasked here; interrupt modes wait for a callback to be added.
    if(mode >= GpioModeEventRise) EXTI->EMR1 |= bit;
}

} // namespace

GpioInterrupt gpio_interrupt[16];

extern "C" uint8_t vexa_hal_gpio_get_pin_num(const GpioPin* gpio) {
    vexa_check(gpio != nullptr);
    for(uint8_t i = 0; i < kLines; i++)
        if(gpio->pin & (1U << i)) return i;
    // No bit set gives 16, one past the last line; check_pin has already refused that mask, so its
    // line always indexes a slot.
    return kLines;
}

extern "C" void vexa_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                                      GpioAltFn alt_fn) {
    const PinRef ref = check_pin(gpio);
    GPIO_TypeDef* port = gpio->port;
    const uint32_t line = ref.line;

    VEXA_CRITICAL_ENTER();
    // A speed outside the enum's range leaves the speed register as it was.
    if(static_cast<uint32_t>(speed) <= GpioSpeedVeryHigh) set2(port->OSPEEDR, line, speed);
    set_pull(port, ref.port, line, pull);

    if(is_exti_mode(mode)) {
        set2(port->MODER, line, GPIO_MODER_INPUT);
        configure_exti(ref, mode);
    } else {
        // Only the port that owns the line may take it down: making pin 3 of port B an output
        // leaves an interrupt on pin 3 of port A working.
        if(routed_port(line) == ref.port && (EXTI->IMR1 & (1U << line))) line_teardown(line);
        uint32_t moder = 0;
        switch(mode) {
        case GpioModeInput: moder = GPIO_MODER_INPUT; break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain: moder = GPIO_MODER_OUTPUT; break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain: moder = GPIO_MODER_ALTERNATE; break;
        case GpioModeAnalog: moder = GPIO_MODER_ANALOG; break;
        default: vexa_crash("Incorrect GpioMode");
        }
        if(moder == GPIO_MODER_ALTERNATE) {
            K47_IOM32& afr = port->AFR[line / 8U];
            const uint32_t shift = (line % 8U) * 4U;
            afr = (afr & ~(0xFU << shift)) | ((static_cast<uint32_t>(alt_fn) & 0xFU) << shift);
        }
        if(mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain) {
            port->OTYPER |= 1U << line;
        } else if(mode == GpioModeOutputPushPull || mode == GpioModeAltFunctionPushPull) {
            port->OTYPER &= ~(1U << line);
        }
        // The mode is switched last, so the pin does not start driving with a previous alternate
        // function or output type.
        set2(port->MODER, line, moder);
    }
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // These modes need a function number, which only vexa_hal_gpio_init_ex takes.
    vexa_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vexa_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

extern "C" void vexa_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vexa_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

extern "C" void vexa_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    vexa_check(cb != nullptr);
    const PinRef ref = check_pin(gpio);
    VEXA_CRITICAL_ENTER();
    // One callback per line across all ports; the old one must be removed before another is added.
    vexa_check(gpio_interrupt[ref.line].callback == nullptr);
    gpio_interrupt[ref.line].callback = cb;
    gpio_interrupt[ref.line].context = ctx;
    // Unmask after the slot is filled, so the first interrupt finds its callback and context.
    EXTI->IMR1 |= 1U << ref.line;
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    const PinRef ref = check_pin(gpio);
    VEXA_CRITICAL_ENTER();
    EXTI->IMR1 |= 1U << ref.line;
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    const PinRef ref = check_pin(gpio);
    VEXA_CRITICAL_ENTER();
    // Unlike removal, this keeps the callback and any latched edge, so enabling again needs no new
    // registration.
    EXTI->IMR1 &= ~(1U << ref.line);
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    const PinRef ref = check_pin(gpio);
    const uint32_t bit = 1U << ref.line;
    VEXA_CRITICAL_ENTER();
    EXTI->IMR1 &= ~bit;
    // Drop latched edges too, so that a callback added later is not called for an old one.
    EXTI->RPR1 = bit;
    EXTI->FPR1 = bit;
    gpio_interrupt[ref.line].callback = nullptr;
    gpio_interrupt[ref.line].context = nullptr;
    VEXA_CRITICAL_EXIT();
}

extern "C" bool vexa_hal_gpio_int_pending(const GpioPin* gpio) {
    const uint32_t bit = 1U << check_pin(gpio).line;
    // Either edge counts, whether or not the line is masked, and reading clears nothing.
    return ((EXTI->RPR1 | EXTI->FPR1) & bit) != 0U;
}

namespace {

// Line n: the rising edge first, then the falling one. The callback is read
// again for the second edge, since the first call may have removed it.
void exti_line(uint32_t line) {
    const uint32_t bit = 1U << line;
    if(EXTI->RPR1 & bit) {
        // Works on a copy, so a callback that removes itself does not change the pair in use.
        const GpioInterrupt slot = gpio_interrupt[line];
        if(slot.callback != nullptr) slot.callback(slot.context);
        EXTI->RPR1 = bit;
    }
    if(EXTI->FPR1 & bit) {
        const GpioInterrupt slot = gpio_interrupt[line];
        if(slot.callback != nullptr) slot.callback(slot.context);
        EXTI->FPR1 = bit;
    }
}

} // namespace

extern "C" {
// Each line has its own vector, so the handler supplies the line number and need not search for
// the source.
void EXTI0_IRQHandler(void) { exti_line(0); }
void EXTI1_IRQHandler(void) { exti_line(1); }
void EXTI2_IRQHandler(void) { exti_line(2); }
void EXTI3_IRQHandler(void) { exti_line(3); }
void EXTI4_IRQHandler(void) { exti_line(4); }
void EXTI5_IRQHandler(void) { exti_line(5); }
void EXTI6_IRQHandler(void) { exti_line(6); }
void EXTI7_IRQHandler(void) { exti_line(7); }
void EXTI8_IRQHandler(void) { exti_line(8); }
void EXTI9_IRQHandler(void) { exti_line(9); }
void EXTI10_IRQHandler(void) { exti_line(10); }
void EXTI11_IRQHandler(void) { exti_line(11); }
void EXTI12_IRQHandler(void) { exti_line(12); }
void EXTI13_IRQHandler(void) { exti_line(13); }
void EXTI14_IRQHandler(void) { exti_line(14); }
void EXTI15_IRQHandler(void) { exti_line(15); }
}

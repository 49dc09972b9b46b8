/*
 * Drives an amplifier through one GPIO, counting out rising edges at power-on and holding the line
 * low for off. The handle keeps the caller's pin pointer, not a copy, so the pin description must
 * outlive it. Run init between alloc and the first power-on, because it makes the pin an output.
 */
#include "ns4168.h"

#include <stdlib.h>

#include "core/check.h"
#include "vexa_hal_cortex.h"

namespace {

constexpr uint32_t kFirstLowUs = 120;
constexpr uint32_t kPulseUs = 5;
constexpr uint32_t kSettleUs = 10000;

} // namespace

extern "C" NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    vexa_check(gpio_pin != nullptr);
    NS4168* ns4168 = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    ns4168->gpio_pin = gpio_pin;
    return ns4168;
}

extern "C" void ns4168_free(NS4168* ns4168) {
    vexa_check(ns4168 != nullptr);
    free(ns4168);
}

extern "C" void ns4168_init(NS4168* ns4168) {
    vexa_check(ns4168 != nullptr);
    vexa_hal_gpio_write(ns4168->gpio_pin, false);
    vexa_hal_gpio_init_simple(ns4168->gpio_pin, GpioModeOutputPushPull);
}

extern "C" void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf) {
    vexa_check(ns4168 != nullptr);
    vexa_check(hpf >= Ns4168Hpf28Hz && hpf <= Ns4168Hpf20Hz);
    const GpioPin* pin = ns4168->gpio_pin;
    vexa_hal_gpio_write(pin, false);
    vexa_hal_cortex_delay_us(kFirstLowUs);
    vexa_hal_gpio_write(pin, true);
    // The rise above is already the first pulse, so counting starts at 1: Ns4168Hpf65Hz (4) adds
    // three low-high pairs for four rising edges.
    for(uint32_t i = 1; i < static_cast<uint32_t>(hpf); i++) {
        vexa_hal_cortex_delay_us(kPulseUs);
        vexa_hal_gpio_write(pin, false);
        vexa_hal_cortex_delay_us(kPulseUs);
        vexa_hal_gpio_write(pin, true);
    }
    vexa_hal_cortex_delay_us(kSettleUs);
}

extern "C" void ns4168_power_off(NS4168* ns4168) {
    vexa_check(ns4168 != nullptr);
    vexa_hal_gpio_write(ns4168->gpio_pin, false);
}

/*
 * Counts the holders of insomnia in one byte, changed inside critical sections so that nested or
 * concurrent enter and exit calls stay balanced.
 */
#include "vexa_hal_power.h"

#include <core/check.h>
#include <core/critical.h>

#include <stdint.h>

namespace {
volatile uint8_t insomnia = 0;
constexpr uint8_t kInsomniaMax = 255;
} // namespace

extern "C" void vexa_hal_power_insomnia_enter(void) {
    VEXA_CRITICAL_ENTER();
    vexa_check(insomnia < kInsomniaMax);
    insomnia = static_cast<uint8_t>(insomnia + 1U);
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_power_insomnia_exit(void) {
    VEXA_CRITICAL_ENTER();
    vexa_check(insomnia > 0U);
    insomnia = static_cast<uint8_t>(insomnia - 1U);
    VEXA_CRITICAL_EXIT();
}

extern "C" bool vexa_hal_power_sleep_available(void) {
    // A single-byte read cannot be torn, so it needs no critical section.
    return insomnia == 0U;
}

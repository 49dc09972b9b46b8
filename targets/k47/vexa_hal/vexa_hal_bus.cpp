/*
 * Switches peripheral clocks and resets through pairs of RCC registers. A bus id indexes kBits,
 * which gives a group and a bit mask, and registers() turns the group into the enable and reset
 * registers to change. Enable, reset and disable share that lookup through bit_of and then modify
 * the registers inside a critical section. For APB groups the current state is checked first, so
 * calls must pair up: enable, any number of resets, then disable. The early init creates the state
 * that the first enable expects; AHB groups are changed without such a check.
 */
#include "vexa_hal_bus.h"

#include <core/check.h>
#include <core/critical.h>
#include <k47_device.h>

namespace {

// Names a register pair, not a whole bus: AHB2 and APB1 each have two pairs, told apart by _1 and
// _2.
enum class Group : uint8_t { AHB1, AHB2_1, AHB3, AHB2_2, APB1_1, APB1_2, APB2, APB3 };

// The one mask is applied to both the enable and the reset register, so a peripheral's two bits
// are expected at the same position.
struct BusBit {
    Group group;
    uint32_t mask; // 0: this chip lacks the peripheral
};

// The pointers lead straight to the hardware registers, so a write through them takes effect at
// once. The apb flag decides whether callers check the state before changing it.
struct Registers {
    K47_IOM32* enable;
    K47_IOM32* reset;
    bool apb;
};

Registers registers(Group group) {
    switch(group) {
    case Group::AHB1: return {&RCC->AHB1ENR, &RCC->AHB1RSTR, false};
    case Group::AHB2_1: return {&RCC->AHB2ENR1, &RCC->AHB2RSTR1, false};
    case Group::AHB3: return {&RCC->AHB3ENR, &RCC->AHB3RSTR, false};
    case Group::AHB2_2: return {&RCC->AHB2ENR2, &RCC->AHB2RSTR2, false};
    case Group::APB1_1: return {&RCC->APB1ENR1, &RCC->APB1RSTR1, true};
    case Group::APB1_2: return {&RCC->APB1ENR2, &RCC->APB1RSTR2, true};
    case Group::APB2: return {&RCC->APB2ENR, &RCC->APB2RSTR, true};
    case Group::APB3: return {&RCC->APB3ENR, &RCC->APB3RSTR, true};
    }
    // Reached only with a value outside the enumerators, since every case above returns.
    vexa_crash(nullptr);
}

// Group ids carry no bit; nobody passes them.
constexpr BusBit kBits[VexaHalBusMAX] = {
    {Group::AHB1, 0},
    {Group::AHB1, RCC_AHB1ENR_GPDMA1EN},
    {Group::AHB1, RCC_AHB1ENR_CORDICEN},
    {Group::AHB1, RCC_AHB1ENR_FMACEN},
    {Group::AHB1, RCC_AHB1ENR_MDF1EN},
    {Group::AHB1, RCC_AHB1ENR_FLASHEN},
    {Group::AHB1, RCC_AHB1ENR_CRCEN},
    {Group::AHB1, RCC_AHB1ENR_TSCEN},
    {Group::AHB1, RCC_AHB1ENR_RAMCFGEN},
    {Group::AHB1, RCC_AHB1ENR_DMA2DEN},
    {Group::AHB1, RCC_AHB1ENR_GTZC1EN},
    {Group::AHB1, RCC_AHB1ENR_BKPSRAMEN},
    {Group::AHB1, RCC_AHB1SMENR_ICACHESMEN},
    {Group::AHB1, RCC_AHB1ENR_DCACHE1EN},
    {Group::AHB1, RCC_AHB1ENR_SRAM1EN},

    {Group::AHB2_1, 0},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOAEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOBEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOCEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIODEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOEEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOFEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOGEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOHEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOIEN},
    {Group::AHB2_1, RCC_AHB2ENR1_GPIOJEN},
    {Group::AHB2_1, RCC_AHB2ENR1_ADC12EN},
    {Group::AHB2_1, RCC_AHB2ENR1_DCMI_PSSIEN},
    {Group::AHB2_1, RCC_AHB2ENR1_OTGEN},
    {Group::AHB2_1, RCC_AHB2ENR1_OTGEN}, // the controller's clock by its other name
    {Group::AHB2_1, RCC_AHB2ENR1_OTGHSPHYEN},
    {Group::AHB2_1, RCC_AHB2ENR1_RNGEN},
    {Group::AHB2_1, 0}, // PKA: not on this chip
    {Group::AHB2_1, RCC_AHB2ENR1_OCTOSPIMEN},
    {Group::AHB2_1, 0}, // OTFDEC1: not on this chip
    {Group::AHB2_1, RCC_AHB2ENR1_SDMMC1EN},
    {Group::AHB2_1, RCC_AHB2ENR1_SDMMC2EN},
    {Group::AHB2_1, RCC_AHB2ENR1_SRAM2EN},
    {Group::AHB2_1, RCC_AHB2ENR1_SRAM3EN},

    {Group::AHB3, 0},
    {Group::AHB3, RCC_AHB3ENR_LPGPIO1EN},
    {Group::AHB3, RCC_AHB3ENR_PWREN},
    {Group::AHB3, RCC_AHB3ENR_ADC4EN},
    {Group::AHB3, RCC_AHB3ENR_DAC1EN},
    {Group::AHB3, RCC_AHB3ENR_LPDMA1EN},
    {Group::AHB3, RCC_AHB3ENR_ADF1EN},
    {Group::AHB3, RCC_AHB3ENR_GTZC2EN},
    {Group::AHB3, RCC_AHB3ENR_SRAM4EN},

    {Group::AHB2_2, 0},
    {Group::AHB2_2, RCC_AHB2ENR2_FSMCEN},
    {Group::AHB2_2, RCC_AHB2ENR2_OCTOSPI1EN},
    {Group::AHB2_2, RCC_AHB2ENR2_OCTOSPI2EN},
    {Group::AHB2_2, RCC_AHB2ENR2_HSPI1EN},
    {Group::AHB2_2, RCC_AHB2ENR2_SRAM5EN},

    {Group::APB1_1, 0},
    {Group::APB1_1, RCC_APB1ENR1_TIM2EN},
    {Group::APB1_1, RCC_APB1ENR1_TIM3EN},
    {Group::APB1_1, RCC_APB1ENR1_TIM4EN},
    {Group::APB1_1, RCC_APB1ENR1_TIM5EN},
    {Group::APB1_1, RCC_APB1ENR1_TIM6EN},
    {Group::APB1_1, RCC_APB1ENR1_TIM7EN},
    {Group::APB1_1, RCC_APB1ENR1_WWDGEN},
    {Group::APB1_1, RCC_APB1ENR1_SPI2EN},
    {Group::APB1_1, RCC_APB1ENR1_USART2EN},
    {Group::APB1_1, RCC_APB1ENR1_USART3EN},
    {Group::APB1_1, RCC_APB1ENR1_UART4EN},
    {Group::APB1_1, RCC_APB1ENR1_UART5EN},
    {Group::APB1_1, RCC_APB1ENR1_I2C1EN},
    {Group::APB1_1, RCC_APB1ENR1_I2C2EN},
    {Group::APB1_1, RCC_APB1ENR1_CRSEN},
    {Group::APB1_1, RCC_APB1ENR1_USART6EN},

    {Group::APB1_2, 0},
    {Group::APB1_2, RCC_APB1ENR2_I2C4EN},
    {Group::APB1_2, RCC_APB1ENR2_LPTIM2EN},
    {Group::APB1_2, RCC_APB1ENR2_FDCAN1EN},
    {Group::APB1_2, RCC_APB1ENR2_UCPD1EN},
    {Group::APB1_2, RCC_APB1ENR2_I2C5EN},
    {Group::APB1_2, RCC_APB1ENR2_I2C6EN},

    {Group::APB2, 0},
    {Group::APB2, RCC_APB2ENR_TIM1EN},
    {Group::APB2, RCC_APB2ENR_SPI1EN},
    {Group::APB2, RCC_APB2ENR_TIM8EN},
    {Group::APB2, RCC_APB2ENR_USART1EN},
    {Group::APB2, RCC_APB2ENR_TIM15EN},
    {Group::APB2, RCC_APB2ENR_TIM16EN},
    {Group::APB2, RCC_APB2ENR_TIM17EN},
    {Group::APB2, RCC_APB2ENR_SAI1EN},
    {Group::APB2, RCC_APB2ENR_SAI2EN},

    {Group::APB3, 0},
    {Group::APB3, RCC_APB3ENR_SYSCFGEN},
    {Group::APB3, RCC_APB3ENR_SPI3EN},
    {Group::APB3, RCC_APB3ENR_LPUART1EN},
    {Group::APB3, RCC_APB3ENR_I2C3EN},
    {Group::APB3, RCC_APB3ENR_LPTIM1EN},
    {Group::APB3, RCC_APB3ENR_LPTIM3EN},
    {Group::APB3, RCC_APB3ENR_LPTIM4EN},
    {Group::APB3, RCC_APB3ENR_OPAMPEN},
    {Group::APB3, RCC_APB3ENR_COMPEN},
    {Group::APB3, RCC_APB3ENR_VREFEN},
    {Group::APB3, RCC_APB3ENR_RTCAPBEN},
};

// The groups that early init and deinit write as whole registers. The AHB groups stay out because
// they hold the clocks of flash and SRAM, which running code depends on.
constexpr Group kApbGroups[] = {Group::APB1_1, Group::APB1_2, Group::APB2, Group::APB3};

// True only when all bits of the mask are set. A zero mask would pass too, which is why callers
// leave before asking.
bool enabled(const Registers& r, uint32_t mask) {
    return (*r.enable & mask) == mask;
}

bool in_reset(const Registers& r, uint32_t mask) {
    return (*r.reset & mask) == mask;
}

// Checks the id and returns its bit; 0 means there is nothing to do.
uint32_t bit_of(VexaHalBus bus, Registers* r) {
    // The cast turns a negative id into a large number, so one comparison rejects both ends. Valid
    // ids run from 0 to 99.
    vexa_check(static_cast<uint32_t>(bus) < VexaHalBusMAX);
    *r = registers(kBits[bus].group);
    return kBits[bus].mask;
}

} // namespace

// Brings all APB peripherals to the state vexa_hal_bus_enable demands: in reset, clock off. Whole
// registers are overwritten, so anything enabled on APB earlier is lost.
extern "C" void vexa_hal_bus_init_early(void) {
    VEXA_CRITICAL_ENTER();
    for(Group g : kApbGroups) {
        const Registers r = registers(g);
        *r.reset = 0xFFFFFFFFU;
        *r.enable = 0U;
    }
    VEXA_CRITICAL_EXIT();
}

// Clocks come on before the resets are released, the same order as in vexa_hal_bus_enable.
// Afterwards an enable of an APB peripheral would fail its check, because everything is already
// on.
extern "C" void vexa_hal_bus_deinit_early(void) {
    VEXA_CRITICAL_ENTER();
    for(Group g : kApbGroups) {
        const Registers r = registers(g);
        *r.enable = 0xFFFFFFFFU;
        *r.reset = 0U;
    }
    VEXA_CRITICAL_EXIT();
}

// Example: VexaHalBusSYSCFG is id 89, whose entry names APB3 and the SYSCFG bit. That bit must be
// clear in APB3ENR and set in APB3RSTR; it is then set in the first and cleared in the second. A
// second enable without a disable between fails the check, while on AHB it just writes the same
// values again.
extern "C" void vexa_hal_bus_enable(VexaHalBus bus) {
    Registers r;
    const uint32_t mask = bit_of(bus, &r);
    // A peripheral this chip lacks, such as VexaHalBusPKA, is silently skipped, not treated as an
    // error.
    if(mask == 0U) return;
    // The registers are shared by the whole group, so an interruption between read and write could
    // lose another peripheral's change.
    VEXA_CRITICAL_ENTER();
    // Checked inside the critical section, so the state tested is still the state when the writes
    // follow.
    if(r.apb) vexa_check(!enabled(r, mask) && in_reset(r, mask));
    *r.enable |= mask;
    // Read back: the clock is running before the reset is released.
    (void)static_cast<uint32_t>(*r.enable);
    *r.reset &= ~mask;
    VEXA_CRITICAL_EXIT();
}

// The clock stays on and the peripheral ends out of reset, so the call can be repeated. Its
// registers return to their defaults and have to be configured again.
extern "C" void vexa_hal_bus_reset(VexaHalBus bus) {
    Registers r;
    const uint32_t mask = bit_of(bus, &r);
    if(mask == 0U) return;
    VEXA_CRITICAL_ENTER();
    if(r.apb) vexa_check(enabled(r, mask) && !in_reset(r, mask));
    *r.reset |= mask;
    *r.reset &= ~mask;
    VEXA_CRITICAL_EXIT();
}

// Mirror image of enable: reset first, then the clock. Both bits end as the next enable expects
// them.
extern "C" void vexa_hal_bus_disable(VexaHalBus bus) {
    Registers r;
    const uint32_t mask = bit_of(bus, &r);
    if(mask == 0U) return;
    VEXA_CRITICAL_ENTER();
    // Also catches a second disable in a row, since the first one left the clock off.
    if(r.apb) vexa_check(enabled(r, mask) && !in_reset(r, mask));
    *r.reset |= mask;
    *r.enable &= ~mask;
    VEXA_CRITICAL_EXIT();
}

// Every group starts where the id table says.
static_assert(kBits[VexaHalBusSRAM1].mask == RCC_AHB1ENR_SRAM1EN);
// The table is matched to the ids by position alone, so the last id of each group is tested. SRAM3
// is id 38; with one AHB2_1 row missing, index 38 would hold the empty AHB3 group entry and the
// build would fail. Two rows swapped inside a group can still pass.
static_assert(kBits[VexaHalBusSRAM3].mask == RCC_AHB2ENR1_SRAM3EN);
static_assert(kBits[VexaHalBusSRAM4].mask == RCC_AHB3ENR_SRAM4EN);
static_assert(kBits[VexaHalBusSRAM5].mask == RCC_AHB2ENR2_SRAM5EN);
static_assert(kBits[VexaHalBusUSART6].mask == RCC_APB1ENR1_USART6EN);
static_assert(kBits[VexaHalBusI2C6].mask == RCC_APB1ENR2_I2C6EN);
static_assert(kBits[VexaHalBusSAI2].mask == RCC_APB2ENR_SAI2EN);
// Id 99, the last entry. A table one row short is padded with a zero entry, which this rejects.
static_assert(kBits[VexaHalBusRTCAPB].mask == RCC_APB3ENR_RTCAPBEN && kBits[VexaHalBusRTCAPB].group == Group::APB3);

/*
 * Turns an exception number into a readable name by looking it up in two constant tables. Numbers
 * below 16 index the core's table directly; higher ones are reduced by 16 and index the chip's
 * line table. Numbers without a name, or past the end of the table, give null, so callers must be
 * ready for it. Nothing here touches hardware or changes state.
 */
#include "vexa_hal_interrupt.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint8_t kFirstLine = 16;

// The core's exceptions 0 to 15.
constexpr std::array<const char*, kFirstLine> kCoreNames = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

// The chip's interrupt lines in vector-table order; lines this chip does not
// implement (the crypto and graphics blocks of its siblings) have no name.
constexpr const char* kLineNames[] = {
    /*   0 */ "WWDG", "PVD_PVM", "RTC", "RTC_S",
    /*   4 */ "TAMP", "RAMCFG", "FLASH", "FLASH_S",
    /*   8 */ "GTZC", "RCC", "RCC_S", "EXTI0",
    /*  12 */ "EXTI1", "EXTI2", "EXTI3", "EXTI4",
    /*  16 */ "EXTI5", "EXTI6", "EXTI7", "EXTI8",
    /*  20 */ "EXTI9", "EXTI10", "EXTI11", "EXTI12",
    /*  24 */ "EXTI13", "EXTI14", "EXTI15", "IWDG",
    /*  28 */ nullptr, "GPDMA1_Channel0", "GPDMA1_Channel1", "GPDMA1_Channel2",
    /*  32 */ "GPDMA1_Channel3", "GPDMA1_Channel4", "GPDMA1_Channel5", "GPDMA1_Channel6",
    /*  36 */ "GPDMA1_Channel7", "ADC1_2", "DAC1", "FDCAN1_IT0",
    /*  40 */ "FDCAN1_IT1", "TIM1_BRK", "TIM1_UP", "TIM1_TRG_COM",
    /*  44 */ "TIM1_CC", "TIM2", "TIM3", "TIM4",
    /*  48 */ "TIM5", "TIM6", "TIM7", "TIM8_BRK",
    /*  52 */ "TIM8_UP", "TIM8_TRG_COM", "TIM8_CC", "I2C1_EV",
    /*  56 */ "I2C1_ER", "I2C2_EV", "I2C2_ER", "SPI1",
    /*  60 */ "SPI2", "USART1", "USART2", "USART3",
    /*  64 */ "UART4", "UART5", "LPUART1", "LPTIM1",
    /*  68 */ "LPTIM2", "TIM15", "TIM16", "TIM17",
    /*  72 */ "COMP", "OTG_HS", "CRS", "FMC",
    /*  76 */ "OCTOSPI1", "PWR_S3WU", "SDMMC1", "SDMMC2",
    /*  80 */ "GPDMA1_Channel8", "GPDMA1_Channel9", "GPDMA1_Channel10", "GPDMA1_Channel11",
    /*  84 */ "GPDMA1_Channel12", "GPDMA1_Channel13", "GPDMA1_Channel14", "GPDMA1_Channel15",
    /*  88 */ "I2C3_EV", "I2C3_ER", "SAI1", "SAI2",
    /*  92 */ "TSC", nullptr, "RNG", "FPU",
    /*  96 */ "HASH", nullptr, "LPTIM3", "SPI3",
    /* 100 */ "I2C4_ER", "I2C4_EV", "MDF1_FLT0", "MDF1_FLT1",
    /* 104 */ "MDF1_FLT2", "MDF1_FLT3", "UCPD1", "ICACHE",
    /* 108 */ nullptr, nullptr, "LPTIM4", "DCACHE1",
    /* 112 */ "ADF1", "ADC4", "LPDMA1_Channel0", "LPDMA1_Channel1",
    /* 116 */ "LPDMA1_Channel2", "LPDMA1_Channel3", "DMA2D", "DCMI_PSSI",
    /* 120 */ "OCTOSPI2", "MDF1_FLT4", "MDF1_FLT5", "CORDIC",
    /* 124 */ "FMAC", "LSECSSD", "USART6", "I2C5_ER",
    /* 128 */ "I2C5_EV", "I2C6_ER", "I2C6_EV", "HSPI1",
};
constexpr size_t kLineCount = sizeof(kLineNames) / sizeof(kLineNames[0]);
// Entries are found by position alone, so a dropped or doubled one would shift all names after it.
// The build stops if the count changes, though two swapped entries would go unnoticed.
static_assert(kLineCount == 132, "lines 0 to 131");

} // namespace

extern "C" const char* vexa_hal_interrupt_get_name(uint8_t exception_number) {
    if(exception_number < kFirstLine) return kCoreNames[exception_number];
    const size_t line = exception_number - kFirstLine;
    return line < kLineCount ? kLineNames[line] : nullptr;
}

extern "C" uint32_t vexa_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}

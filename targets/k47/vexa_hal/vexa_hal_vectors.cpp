// The vector table: every handler by its vector name. Handlers no module
// defines share the default handler. The start-up places the table at the
// boot address (with the initial stack pointer and reset entry in words 0
// and 1); the simulated core reads it from here.
#include <core/check.h>
#include <k47_vectors.h>

extern "C" {

// An interrupt nobody handles stops the system with a report naming it.
void Default_Handler(void) {
    // Ends in a crash report rather than a return: the source of an unknown interrupt would stay
    // pending, and the core would enter the handler again and again. The aliases below need this
    // definition in the same source file under its plain C name, hence the surrounding extern "C".
    vexa_crash("Unhandled interrupt");
}

// Each name is a weak second symbol for Default_Handler. A module takes over a vector by defining
// a normal function with exactly this name and C linkage, and the linker then prefers it. A
// misspelled or C++-mangled name causes no error here: the vector quietly keeps the default and
// crashes on its first interrupt.
void ADC1_2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ADC4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ADF1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// Bus, memory management, usage and secure faults have their own vectors, but the core raises them
// as HardFault until they are enabled in the system control block. A handler for one of them alone
// therefore sees nothing before that.
void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void COMP_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void CORDIC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void CRS_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DAC1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DCACHE1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DCMI_PSSI_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA2D_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));
// These declarations are sorted by name, so EXTI10 follows EXTI0. The order has no effect; only
// the position in kHandlers decides which interrupt reaches which handler.
void EXTI0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI10_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI11_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI12_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI13_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI14_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI15_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI7_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI8_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI9_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FDCAN1_IT0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FDCAN1_IT1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FLASH_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FLASH_S_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FMAC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FMC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FPU_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// The sixteen channels are not one run of interrupt numbers: channels 0 to 7 are 29 to 36,
// channels 8 to 15 are 80 to 87. Adding the channel to 29 works only for the first eight; channel
// 10 is 82, not 39.
void GPDMA1_Channel0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel10_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel11_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel12_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel13_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel14_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel15_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel7_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel8_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GPDMA1_Channel9_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void GTZC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void HASH_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void HSPI1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// Without a strong definition a fault ends in the same "Unhandled interrupt" report as a stray
// peripheral interrupt, so that text alone doesn't rule out a bad memory access or an illegal
// instruction.
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
// The event and error vectors swap places between instances. In the table I2C1 to I2C3 have EV
// before ER (55 and 56 for I2C1), while I2C4 to I2C6 have ER first (100 and 101 for I2C4). Copying
// one pair's order to another would send errors to the event handler.
void I2C1_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C1_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C2_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C2_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C3_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C3_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C4_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C4_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C5_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C5_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C6_ER_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C6_EV_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ICACHE_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void IWDG_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPDMA1_Channel0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPDMA1_Channel1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPDMA1_Channel2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPDMA1_Channel3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPTIM1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPTIM2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPTIM3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPTIM4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LPUART1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void LSECSSD_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// The filters are split in the table: 0 to 3 are interrupts 102 to 105, while 4 and 5 follow later
// as 121 and 122.
void MDF1_FLT0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MDF1_FLT1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MDF1_FLT2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MDF1_FLT3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MDF1_FLT4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MDF1_FLT5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));
// A non-maskable interrupt can't be held off by disabling interrupts, so its handler may run
// inside any critical section.
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void OCTOSPI1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void OCTOSPI2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// Interrupt 73 in the table. vexa_hal_usb_set_irq doesn't define this symbol; it registers its
// function at run time through vexa_hal_interrupt_set_isr_ex.
void OTG_HS_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PVD_PVM_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PWR_S3WU_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// PendSV, SVC and SysTick are the exceptions a Cortex-M kernel usually builds its task switches,
// system calls and tick on. If its definitions are not linked under these names, the first one
// raised ends in the default handler.
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void RAMCFG_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RCC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RCC_S_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RNG_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RTC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RTC_S_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SAI1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SAI2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SDMMC1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SDMMC2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// Interrupt 59. The SPI driver in vexa_hal_spi.cpp polls the status flags and enables no SPI
// interrupt, so its transfers don't depend on this vector.
void SPI1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SPI2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SPI3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SecureFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
void TAMP_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM15_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM16_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM17_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// TIM1 and TIM8 have four vectors each, TIM2 to TIM7 one each. The table orders the four as break,
// update, trigger and commutation, then capture/compare: 41 to 44 for TIM1 and 51 to 54 for TIM8,
// not the alphabetical order used here.
void TIM1_BRK_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_CC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_TRG_COM_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_UP_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM7_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM8_BRK_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM8_CC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM8_TRG_COM_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM8_UP_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TSC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void UART4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void UART5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void UCPD1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
// The first five ports of VexaHalSerialId sit in a row, from 61 for USART1 to 65 for UART5, so 61
// plus the id fits them. USART6, id 5, breaks the rule: the sum 66 is LPUART1, while USART6 is
// 126.
void USART1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void USART2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void USART3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void USART6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
// The last name here but the first peripheral interrupt: number 0, at index 16 of the table.
void WWDG_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

} // extern "C"

namespace {

// The index is the core's exception number: 16 system entries, then 132 interrupts, so interrupt n
// stands at 16 + n. SysTick is at 15, WWDG at 16 and HSPI1, interrupt 131, at 147. The null
// entries hold places: dropping one would shift every later handler to the wrong interrupt. Too
// many entries fail to compile, but too few merely leave nulls at the end, so count again after an
// edit.
constexpr K47Handler kHandlers[16 + 132] = {
    nullptr, // initial stack pointer: placed by the start-up
    nullptr, // reset entry: placed by the start-up
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    SecureFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    WWDG_IRQHandler,
    PVD_PVM_IRQHandler,
    RTC_IRQHandler,
    RTC_S_IRQHandler,
    TAMP_IRQHandler,
    RAMCFG_IRQHandler,
    FLASH_IRQHandler,
    FLASH_S_IRQHandler,
    GTZC_IRQHandler,
    RCC_IRQHandler,
    RCC_S_IRQHandler,
    EXTI0_IRQHandler,
    EXTI1_IRQHandler,
    EXTI2_IRQHandler,
    EXTI3_IRQHandler,
    EXTI4_IRQHandler,
    EXTI5_IRQHandler,
    EXTI6_IRQHandler,
    EXTI7_IRQHandler,
    EXTI8_IRQHandler,
    EXTI9_IRQHandler,
    EXTI10_IRQHandler,
    EXTI11_IRQHandler,
    EXTI12_IRQHandler,
    EXTI13_IRQHandler,
    EXTI14_IRQHandler,
    EXTI15_IRQHandler,
    IWDG_IRQHandler,
    nullptr, // no line
    GPDMA1_Channel0_IRQHandler,
    GPDMA1_Channel1_IRQHandler,
    GPDMA1_Channel2_IRQHandler,
    GPDMA1_Channel3_IRQHandler,
    GPDMA1_Channel4_IRQHandler,
    GPDMA1_Channel5_IRQHandler,
    GPDMA1_Channel6_IRQHandler,
    GPDMA1_Channel7_IRQHandler,
    ADC1_2_IRQHandler,
    DAC1_IRQHandler,
    FDCAN1_IT0_IRQHandler,
    FDCAN1_IT1_IRQHandler,
    TIM1_BRK_IRQHandler,
    TIM1_UP_IRQHandler,
    TIM1_TRG_COM_IRQHandler,
    TIM1_CC_IRQHandler,
    TIM2_IRQHandler,
    TIM3_IRQHandler,
    TIM4_IRQHandler,
    TIM5_IRQHandler,
    TIM6_IRQHandler,
    TIM7_IRQHandler,
    TIM8_BRK_IRQHandler,
    TIM8_UP_IRQHandler,
    TIM8_TRG_COM_IRQHandler,
    TIM8_CC_IRQHandler,
    I2C1_EV_IRQHandler,
    I2C1_ER_IRQHandler,
    I2C2_EV_IRQHandler,
    I2C2_ER_IRQHandler,
    SPI1_IRQHandler,
    SPI2_IRQHandler,
    USART1_IRQHandler,
    USART2_IRQHandler,
    USART3_IRQHandler,
    UART4_IRQHandler,
    UART5_IRQHandler,
    LPUART1_IRQHandler,
    LPTIM1_IRQHandler,
    LPTIM2_IRQHandler,
    TIM15_IRQHandler,
    TIM16_IRQHandler,
    TIM17_IRQHandler,
    COMP_IRQHandler,
    OTG_HS_IRQHandler,
    CRS_IRQHandler,
    FMC_IRQHandler,
    OCTOSPI1_IRQHandler,
    PWR_S3WU_IRQHandler,
    SDMMC1_IRQHandler,
    SDMMC2_IRQHandler,
    GPDMA1_Channel8_IRQHandler,
    GPDMA1_Channel9_IRQHandler,
    GPDMA1_Channel10_IRQHandler,
    GPDMA1_Channel11_IRQHandler,
    GPDMA1_Channel12_IRQHandler,
    GPDMA1_Channel13_IRQHandler,
    GPDMA1_Channel14_IRQHandler,
    GPDMA1_Channel15_IRQHandler,
    I2C3_EV_IRQHandler,
    I2C3_ER_IRQHandler,
    SAI1_IRQHandler,
    SAI2_IRQHandler,
    TSC_IRQHandler,
    nullptr, // no line
    RNG_IRQHandler,
    FPU_IRQHandler,
    HASH_IRQHandler,
    nullptr, // no line
    LPTIM3_IRQHandler,
    SPI3_IRQHandler,
    I2C4_ER_IRQHandler,
    I2C4_EV_IRQHandler,
    MDF1_FLT0_IRQHandler,
    MDF1_FLT1_IRQHandler,
    MDF1_FLT2_IRQHandler,
    MDF1_FLT3_IRQHandler,
    UCPD1_IRQHandler,
    ICACHE_IRQHandler,
    nullptr, // no line
    nullptr, // no line
    LPTIM4_IRQHandler,
    DCACHE1_IRQHandler,
    ADF1_IRQHandler,
    ADC4_IRQHandler,
    LPDMA1_Channel0_IRQHandler,
    LPDMA1_Channel1_IRQHandler,
    LPDMA1_Channel2_IRQHandler,
    LPDMA1_Channel3_IRQHandler,
    DMA2D_IRQHandler,
    DCMI_PSSI_IRQHandler,
    OCTOSPI2_IRQHandler,
    MDF1_FLT4_IRQHandler,
    MDF1_FLT5_IRQHandler,
    CORDIC_IRQHandler,
    FMAC_IRQHandler,
    LSECSSD_IRQHandler,
    USART6_IRQHandler,
    I2C5_ER_IRQHandler,
    I2C5_EV_IRQHandler,
    I2C6_ER_IRQHandler,
    I2C6_EV_IRQHandler,
    HSPI1_IRQHandler,
};

} // namespace

// The linkage specification also gives this const object external linkage; a plain namespace-scope
// const in C++ would be invisible to other modules. It is the only way to kHandlers from outside,
// as the array is local to this file. The count comes to 148, the two null entries for stack
// pointer and reset included. With 4-byte pointers the array takes 592 bytes, and a Cortex-M
// vector table of that size has to be aligned to the next power of two, 1,024.
extern "C" const K47VectorTable k47_vector_table = {kHandlers, sizeof(kHandlers) / sizeof(kHandlers[0])};

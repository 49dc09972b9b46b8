/**
 * @file k47_device.h
 * The microcontroller's device header: interrupt numbers and core configuration.
 *
 * The Cortex-M33 core, the chip's interrupt lines and its peripheral blocks.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each value is the exception number less 16, so TIM2 at 45 is exception 61 and its vector sits at
   byte 244 of the table. The NVIC helpers use the sign to choose between SCB and NVIC registers,
   so the values must match the hardware. */
typedef enum {
    NonMaskableInt_IRQn = -14,
    /* Like NMI, this has a fixed priority above every configurable one; the exceptions from memory
       management on have a priority byte in SCB->SHPR. */
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SecureFault_IRQn = -9,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    /* The chip's interrupt lines. */
    WWDG_IRQn = 0,
    PVD_PVM_IRQn = 1,
    RTC_IRQn = 2,
    RTC_S_IRQn = 3,
    TAMP_IRQn = 4,
    RAMCFG_IRQn = 5,
    FLASH_IRQn = 6,
    FLASH_S_IRQn = 7,
    GTZC_IRQn = 8,
    RCC_IRQn = 9,
    RCC_S_IRQn = 10,
    EXTI0_IRQn = 11,
    EXTI1_IRQn = 12,
    EXTI2_IRQn = 13,
    EXTI3_IRQn = 14,
    EXTI4_IRQn = 15,
    EXTI5_IRQn = 16,
    EXTI6_IRQn = 17,
    EXTI7_IRQn = 18,
    EXTI8_IRQn = 19,
    EXTI9_IRQn = 20,
    EXTI10_IRQn = 21,
    EXTI11_IRQn = 22,
    EXTI12_IRQn = 23,
    EXTI13_IRQn = 24,
    EXTI14_IRQn = 25,
    EXTI15_IRQn = 26,
    IWDG_IRQn = 27,
    /* Channels 0 to 7 are 29 + n, but channels 8 to 15 continue at 80, so one offset can't serve
       all sixteen. */
    GPDMA1_Channel0_IRQn = 29,
    GPDMA1_Channel1_IRQn = 30,
    GPDMA1_Channel2_IRQn = 31,
    GPDMA1_Channel3_IRQn = 32,
    GPDMA1_Channel4_IRQn = 33,
    GPDMA1_Channel5_IRQn = 34,
    GPDMA1_Channel6_IRQn = 35,
    GPDMA1_Channel7_IRQn = 36,
    ADC1_2_IRQn = 37,
    DAC1_IRQn = 38,
    FDCAN1_IT0_IRQn = 39,
    FDCAN1_IT1_IRQn = 40,
    TIM1_BRK_IRQn = 41,
    TIM1_UP_IRQn = 42,
    TIM1_TRG_COM_IRQn = 43,
    TIM1_CC_IRQn = 44,
    TIM2_IRQn = 45,
    TIM3_IRQn = 46,
    TIM4_IRQn = 47,
    TIM5_IRQn = 48,
    TIM6_IRQn = 49,
    TIM7_IRQn = 50,
    TIM8_BRK_IRQn = 51,
    TIM8_UP_IRQn = 52,
    TIM8_TRG_COM_IRQn = 53,
    TIM8_CC_IRQn = 54,
    I2C1_EV_IRQn = 55,
    I2C1_ER_IRQn = 56,
    I2C2_EV_IRQn = 57,
    I2C2_ER_IRQn = 58,
    SPI1_IRQn = 59,
    SPI2_IRQn = 60,
    USART1_IRQn = 61,
    USART2_IRQn = 62,
    USART3_IRQn = 63,
    UART4_IRQn = 64,
    UART5_IRQn = 65,
    LPUART1_IRQn = 66,
    LPTIM1_IRQn = 67,
    LPTIM2_IRQn = 68,
    TIM15_IRQn = 69,
    TIM16_IRQn = 70,
    TIM17_IRQn = 71,
    COMP_IRQn = 72,
    OTG_HS_IRQn = 73,
    CRS_IRQn = 74,
    FMC_IRQn = 75,
    OCTOSPI1_IRQn = 76,
    PWR_S3WU_IRQn = 77,
    SDMMC1_IRQn = 78,
    SDMMC2_IRQn = 79,
    GPDMA1_Channel8_IRQn = 80,
    GPDMA1_Channel9_IRQn = 81,
    GPDMA1_Channel10_IRQn = 82,
    GPDMA1_Channel11_IRQn = 83,
    GPDMA1_Channel12_IRQn = 84,
    GPDMA1_Channel13_IRQn = 85,
    GPDMA1_Channel14_IRQn = 86,
    GPDMA1_Channel15_IRQn = 87,
    I2C3_EV_IRQn = 88,
    I2C3_ER_IRQn = 89,
    SAI1_IRQn = 90,
    SAI2_IRQn = 91,
    TSC_IRQn = 92,
    RNG_IRQn = 94,
    FPU_IRQn = 95,
    HASH_IRQn = 96,
    LPTIM3_IRQn = 98,
    SPI3_IRQn = 99,
    /* The error interrupt comes before the event one here and for I2C5 and I2C6, the reverse of
       I2C1 to I2C3; computing one from the other would swap them. */
    I2C4_ER_IRQn = 100,
    I2C4_EV_IRQn = 101,
    MDF1_FLT0_IRQn = 102,
    MDF1_FLT1_IRQn = 103,
    MDF1_FLT2_IRQn = 104,
    MDF1_FLT3_IRQn = 105,
    UCPD1_IRQn = 106,
    ICACHE_IRQn = 107,
    LPTIM4_IRQn = 110,
    DCACHE1_IRQn = 111,
    ADF1_IRQn = 112,
    ADC4_IRQn = 113,
    LPDMA1_Channel0_IRQn = 114,
    LPDMA1_Channel1_IRQn = 115,
    LPDMA1_Channel2_IRQn = 116,
    LPDMA1_Channel3_IRQn = 117,
    DMA2D_IRQn = 118,
    DCMI_PSSI_IRQn = 119,
    OCTOSPI2_IRQn = 120,
    /* Filters 4 and 5 are apart from filters 0 to 3, which run from 102 to 105. */
    MDF1_FLT4_IRQn = 121,
    MDF1_FLT5_IRQn = 122,
    CORDIC_IRQn = 123,
    FMAC_IRQn = 124,
    LSECSSD_IRQn = 125,
    USART6_IRQn = 126,
    I2C5_ER_IRQn = 127,
    I2C5_EV_IRQn = 128,
    I2C6_ER_IRQn = 129,
    I2C6_EV_IRQn = 130,
    /* The highest line, in bit 3 of the NVIC's word 4. A vector table reaching it has 16 + 132 =
       148 entries, 592 bytes, and so needs 1,024-byte alignment. */
    HSPI1_IRQn = 131,
} IRQn_Type;

#ifdef __cplusplus
}
#endif

/* Gives 16 levels, 0 to 15, held in the upper half of each priority byte. It must be defined
   before the core header's inline helpers, which shift by 8 less this value. */
#define __NVIC_PRIO_BITS 4u
/** Exception number of interrupt line 0. */
#define K47_EXCEPTION_IRQ0 16u

#include "k47_core_cm33.h"

/* The chip's peripherals. */
#include "k47_dbgmcu.h"
#include "k47_dma.h"
#include "k47_exti.h"
#include "k47_flash.h"
#include "k47_gpio.h"
#include "k47_i2c.h"
#include "k47_icache.h"
#include "k47_octospi.h"
#include "k47_pwr.h"
#include "k47_rcc.h"
#include "k47_rng.h"
#include "k47_sai.h"
#include "k47_spi.h"
#include "k47_syscfg.h"
#include "k47_tim.h"
#include "k47_usb_otg.h"

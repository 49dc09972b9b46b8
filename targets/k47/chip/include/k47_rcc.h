/**
 * @file k47_rcc.h
 * Reset and clock control (RCC): register block and the bits the HAL uses.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes the reset and clock controller: one struct laid over its registers, then masks,
   positions and field values for each register. Clock setup runs through it in order: switch an
   oscillator on and wait for its ready bit, configure the PLL and wait for it, then select it as
   system clock. Peripherals then need their enable bit, and some also a kernel clock choice in
   CCIPR1 or CCIPR2. Names ending in _Pos are shifts, those ending in _Msk cover the field in
   place, and named field values are mostly unshifted. */
#define RCC_BASE 0x46020C00u

/* The RESERVED words hold the gaps between registers; without RESERVED0, for example, ICSCR1 would
   land at 0x04 instead of 0x08 and everything after it would be off too. */
typedef struct {
    K47_IOM32 CR;        /* 0x00 */
    uint32_t RESERVED0;  /* 0x04 */
    K47_IOM32 ICSCR1;    /* 0x08 */
    K47_IOM32 ICSCR2;    /* 0x0C */
    K47_IOM32 ICSCR3;    /* 0x10 */
    K47_IOM32 CRRCR;     /* 0x14 */
    uint32_t RESERVED1;  /* 0x18 */
    K47_IOM32 CFGR1;     /* 0x1C */
    K47_IOM32 CFGR2;     /* 0x20 */
    K47_IOM32 CFGR3;     /* 0x24 */
    K47_IOM32 PLL1CFGR;  /* 0x28 */
    K47_IOM32 PLL2CFGR;  /* 0x2C */
    K47_IOM32 PLL3CFGR;  /* 0x30 */
    K47_IOM32 PLL1DIVR;  /* 0x34 */
    K47_IOM32 PLL1FRACR; /* 0x38 */
    K47_IOM32 PLL2DIVR;  /* 0x3C */
    K47_IOM32 PLL2FRACR; /* 0x40 */
    K47_IOM32 PLL3DIVR;  /* 0x44 */
    K47_IOM32 PLL3FRACR; /* 0x48 */
    uint32_t RESERVED2;  /* 0x4C */
    K47_IOM32 CIER;      /* 0x50 */
    K47_IM32 CIFR;       /* 0x54 */
    K47_OM32 CICR;       /* 0x58 */
    uint32_t RESERVED3;  /* 0x5C */
    /* Three parallel groups start here: reset, run-mode enable and sleep-mode enable. The same bus
       register lies 0x28 further on in each next group, as with AHB1 at 0x60, 0x88 and 0xB0. */
    K47_IOM32 AHB1RSTR;  /* 0x60 */
    K47_IOM32 AHB2RSTR1; /* 0x64 */
    K47_IOM32 AHB2RSTR2; /* 0x68 */
    K47_IOM32 AHB3RSTR;  /* 0x6C */
    uint32_t RESERVED4;  /* 0x70 */
    K47_IOM32 APB1RSTR1; /* 0x74 */
    K47_IOM32 APB1RSTR2; /* 0x78 */
    K47_IOM32 APB2RSTR;  /* 0x7C */
    K47_IOM32 APB3RSTR;  /* 0x80 */
    uint32_t RESERVED5;  /* 0x84 */
    K47_IOM32 AHB1ENR;   /* 0x88 */
    K47_IOM32 AHB2ENR1;  /* 0x8C */
    K47_IOM32 AHB2ENR2;  /* 0x90 */
    K47_IOM32 AHB3ENR;   /* 0x94 */
    uint32_t RESERVED6;  /* 0x98 */
    K47_IOM32 APB1ENR1;  /* 0x9C */
    K47_IOM32 APB1ENR2;  /* 0xA0 */
    K47_IOM32 APB2ENR;   /* 0xA4 */
    K47_IOM32 APB3ENR;   /* 0xA8 */
    uint32_t RESERVED7;  /* 0xAC */
    K47_IOM32 AHB1SMENR; /* 0xB0 */
    K47_IOM32 AHB2SMENR1; /* 0xB4 */
    K47_IOM32 AHB2SMENR2; /* 0xB8 */
    K47_IOM32 AHB3SMENR; /* 0xBC */
    uint32_t RESERVED8;  /* 0xC0 */
    K47_IOM32 APB1SMENR1; /* 0xC4 */
    K47_IOM32 APB1SMENR2; /* 0xC8 */
    K47_IOM32 APB2SMENR; /* 0xCC */
    K47_IOM32 APB3SMENR; /* 0xD0 */
    uint32_t RESERVED9;  /* 0xD4 */
    K47_IOM32 SRDAMR;    /* 0xD8 */
    uint32_t RESERVED10; /* 0xDC */
    K47_IOM32 CCIPR1;    /* 0xE0 */
    K47_IOM32 CCIPR2;    /* 0xE4 */
    K47_IOM32 CCIPR3;    /* 0xE8 */
    uint32_t RESERVED11; /* 0xEC */
    K47_IOM32 BDCR;      /* 0xF0 */
    K47_IOM32 CSR;       /* 0xF4 */
} RCC_TypeDef;

#define RCC K47_BLOCK(RCC_TypeDef, RCC_BASE)

/* CR */
#define RCC_CR_MSISON (1u << 0)
/* Poll this after setting the on bit, before anything uses the clock. The distance between on and
   ready bits differs by oscillator (two here, one for HSE), so a ready mask cannot be had by a
   fixed shift. */
#define RCC_CR_MSISRDY (1u << 2)
#define RCC_CR_MSIKON (1u << 4)
#define RCC_CR_MSIKRDY (1u << 5)
#define RCC_CR_HSION (1u << 8)
#define RCC_CR_HSIRDY (1u << 10)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_CSSON (1u << 19)
#define RCC_CR_PLL1ON (1u << 24)
#define RCC_CR_PLL1RDY (1u << 25)

/* ICSCR1: MSI ranges and selection */
#define RCC_ICSCR1_MSIRGSEL (1u << 23)
#define RCC_ICSCR1_MSIKRANGE_Pos 24u
#define RCC_ICSCR1_MSIKRANGE_Msk (0xFu << 24)
#define RCC_ICSCR1_MSISRANGE_Pos 28u
#define RCC_ICSCR1_MSISRANGE_Msk (0xFu << 28)
/* ICSCR2: trim of MSI oscillator 3, which serves ranges 12 to 15 */
#define RCC_ICSCR2_MSITRIM3_Pos 0u
/* Five bits, 0 to 31: stepping past 31 would carry into bit 5, outside the field, so limit a trim
   value before writing it. */
#define RCC_ICSCR2_MSITRIM3_Msk (0x1Fu << 0)

/* CFGR1 */
#define RCC_CFGR1_SW_Pos 0u
#define RCC_CFGR1_SW_Msk (3u << 0)
#define RCC_CFGR1_SWS_Pos 2u
/* SW is the request and SWS the clock really in use. After writing 3 to SW for the PLL, wait until
   the SWS bits read 0xC, which is 3 shifted by 2, before relying on the new clock. */
#define RCC_CFGR1_SWS_Msk (3u << 2)
#define RCC_CFGR1_SW_PLL1 3u
/* CFGR2: AHB and APB1/APB2 prescalers; CFGR3: APB3 */
#define RCC_CFGR2_HPRE_Pos 0u
#define RCC_CFGR2_HPRE_Msk (0xFu << 0)
/* A field code, not the divisor: 8 means divide by two. */
#define RCC_CFGR2_HPRE_DIV2 8u
#define RCC_CFGR2_PPRE1_Pos 4u
#define RCC_CFGR2_PPRE1_Msk (7u << 4)
#define RCC_CFGR2_PPRE2_Pos 8u
#define RCC_CFGR2_PPRE2_Msk (7u << 8)
#define RCC_CFGR3_PPRE3_Pos 4u
#define RCC_CFGR3_PPRE3_Msk (7u << 4)

/* PLL1CFGR */
#define RCC_PLL1CFGR_PLL1SRC_Pos 0u
#define RCC_PLL1CFGR_PLL1SRC_Msk (3u << 0)
#define RCC_PLL1CFGR_PLL1SRC_HSE 3u
#define RCC_PLL1CFGR_PLL1RGE_Pos 2u
#define RCC_PLL1CFGR_PLL1RGE_Msk (3u << 2)
/* The range describes the PLL's input after the PLL1M divider, so it must be chosen together with
   the source and that divider. Shifted into place, it is 0xC. */
#define RCC_PLL1CFGR_PLL1RGE_8_16MHZ 3u
#define RCC_PLL1CFGR_PLL1M_Pos 8u
#define RCC_PLL1CFGR_PLL1M_Msk (0xFu << 8)
/* Each PLL output has its own enable. The SAI1 selection RCC_CCIPR2_SAI1SEL_PLL1P takes the P
   output, so it needs this bit. */
#define RCC_PLL1CFGR_PLL1PEN (1u << 16)
#define RCC_PLL1CFGR_PLL1QEN (1u << 17)
#define RCC_PLL1CFGR_PLL1REN (1u << 18)
/* PLL1DIVR: fields hold the divider minus one */
#define RCC_PLL1DIVR_PLL1N_Pos 0u
/* Nine bits give multipliers up to 512. A multiplier of 80 is stored as 79 (0x4F); writing 80
   would multiply by 81. */
#define RCC_PLL1DIVR_PLL1N_Msk (0x1FFu << 0)
#define RCC_PLL1DIVR_PLL1P_Pos 9u
#define RCC_PLL1DIVR_PLL1P_Msk (0x7Fu << 9)
#define RCC_PLL1DIVR_PLL1Q_Pos 16u
#define RCC_PLL1DIVR_PLL1Q_Msk (0x7Fu << 16)
#define RCC_PLL1DIVR_PLL1R_Pos 24u
/* Dividing by 2 stores 1, which is 0x01000000 in place. */
#define RCC_PLL1DIVR_PLL1R_Msk (0x7Fu << 24)

/* CIFR / CICR: HSE clock security */
#define RCC_CIFR_HSECSSF (1u << 10)
/* Has the position of the CIFR flag; CIFR is read-only, so the flag is cleared by writing this
   mask to CICR. */
#define RCC_CICR_HSECSSC (1u << 10)

/* CCIPR1: kernel clock selections */
#define RCC_CCIPR1_SPI2SEL_Pos 16u
#define RCC_CCIPR1_SPI2SEL_Msk (3u << 16)
#define RCC_CCIPR1_SPI2SEL_SYSCLK 1u

/* CCIPR2: kernel clock selections */
#define RCC_CCIPR2_SAI1SEL_Pos 5u
#define RCC_CCIPR2_SAI1SEL_Msk (7u << 5)
/* Shifted by 5 this is 0x40. Clear all three mask bits first: ORing 2 over an old 1 would leave 3,
   a different source. */
#define RCC_CCIPR2_SAI1SEL_PLL1P 2u
#define RCC_CCIPR2_RNGSEL_Pos 12u
#define RCC_CCIPR2_RNGSEL_Msk (3u << 12)
/* A one-bit selection, already in place, so it has no _Pos and must not be shifted. */
#define RCC_CCIPR2_SDMMCSEL (1u << 14)
#define RCC_CCIPR2_OTGHSSEL_Pos 30u
#define RCC_CCIPR2_OTGHSSEL_Msk (3u << 30)
/* Zero is selected by clearing the mask; ORing it in changes nothing. */
#define RCC_CCIPR2_OTGHSSEL_HSE 0u

/* BDCR: LSE and its clock security */
#define RCC_BDCR_LSEON (1u << 0)
/* BDCR lies in the backup domain, so PWR_DBPR_DBP must be set before LSEON or its neighbours can
   be written. */
#define RCC_BDCR_LSERDY (1u << 1)
#define RCC_BDCR_LSEDRV_Pos 3u
#define RCC_BDCR_LSEDRV_Msk (3u << 3)
#define RCC_BDCR_LSECSSON (1u << 5)
#define RCC_BDCR_LSECSSD (1u << 6)
#define RCC_BDCR_LSESYSEN (1u << 7)
/* A second ready bit, paired with LSESYSEN and separate from LSERDY, which reports the oscillator
   itself. */
#define RCC_BDCR_LSESYSRDY (1u << 11)

/* Peripheral clock enable bits; the reset registers hold the same positions. */
#define RCC_AHB1ENR_GPDMA1EN (1u << 0)
#define RCC_AHB1ENR_CORDICEN (1u << 1)
#define RCC_AHB1ENR_FMACEN (1u << 2)
#define RCC_AHB1ENR_MDF1EN (1u << 3)
#define RCC_AHB1ENR_FLASHEN (1u << 8)
#define RCC_AHB1ENR_CRCEN (1u << 12)
#define RCC_AHB1ENR_TSCEN (1u << 16)
#define RCC_AHB1ENR_RAMCFGEN (1u << 17)
#define RCC_AHB1ENR_DMA2DEN (1u << 18)
#define RCC_AHB1ENR_GTZC1EN (1u << 24)
#define RCC_AHB1ENR_BKPSRAMEN (1u << 28)
#define RCC_AHB1ENR_DCACHE1EN (1u << 30)
/* The unsigned literal matters at bit 31: shifting a signed 1 there would reach the sign bit. */
#define RCC_AHB1ENR_SRAM1EN (1u << 31)
#define RCC_AHB2ENR1_GPIOAEN (1u << 0)
#define RCC_AHB2ENR1_GPIOBEN (1u << 1)
#define RCC_AHB2ENR1_GPIOCEN (1u << 2)
#define RCC_AHB2ENR1_GPIODEN (1u << 3)
#define RCC_AHB2ENR1_GPIOEEN (1u << 4)
#define RCC_AHB2ENR1_GPIOFEN (1u << 5)
#define RCC_AHB2ENR1_GPIOGEN (1u << 6)
#define RCC_AHB2ENR1_GPIOHEN (1u << 7)
#define RCC_AHB2ENR1_GPIOIEN (1u << 8)
#define RCC_AHB2ENR1_GPIOJEN (1u << 9)
#define RCC_AHB2ENR1_ADC12EN (1u << 10)
#define RCC_AHB2ENR1_DCMI_PSSIEN (1u << 12)
#define RCC_AHB2ENR1_OTGEN (1u << 14)
#define RCC_AHB2ENR1_OTGHSPHYEN (1u << 15)
#define RCC_AHB2ENR1_RNGEN (1u << 18)
/* Covers only the I/O manager. OCTOSPI1 has its own enable in AHB2ENR2, so using it through the
   manager's pins takes both registers. */
#define RCC_AHB2ENR1_OCTOSPIMEN (1u << 21)
#define RCC_AHB2ENR1_SDMMC1EN (1u << 27)
#define RCC_AHB2ENR1_SDMMC2EN (1u << 28)
#define RCC_AHB2ENR1_SRAM2EN (1u << 30)
#define RCC_AHB2ENR1_SRAM3EN (1u << 31)
#define RCC_AHB3ENR_LPGPIO1EN (1u << 0)
/* Must be on before the PWR registers are used, which includes voltage scaling and opening the
   backup domain. */
#define RCC_AHB3ENR_PWREN (1u << 2)
#define RCC_AHB3ENR_ADC4EN (1u << 5)
#define RCC_AHB3ENR_DAC1EN (1u << 6)
#define RCC_AHB3ENR_LPDMA1EN (1u << 9)
#define RCC_AHB3ENR_ADF1EN (1u << 10)
#define RCC_AHB3ENR_GTZC2EN (1u << 12)
#define RCC_AHB3ENR_SRAM4EN (1u << 31)
#define RCC_AHB2ENR2_FSMCEN (1u << 0)
#define RCC_AHB2ENR2_OCTOSPI1EN (1u << 4)
#define RCC_AHB2ENR2_OCTOSPI2EN (1u << 8)
#define RCC_AHB2ENR2_HSPI1EN (1u << 12)
/* Bit 31 is SRAM3 in AHB2ENR1 but SRAM5 here, so a mask written to the wrong half of AHB2 acts on
   another block without any compile error. */
#define RCC_AHB2ENR2_SRAM5EN (1u << 31)
#define RCC_APB1ENR1_TIM2EN (1u << 0)
#define RCC_APB1ENR1_TIM3EN (1u << 1)
#define RCC_APB1ENR1_TIM4EN (1u << 2)
#define RCC_APB1ENR1_TIM5EN (1u << 3)
#define RCC_APB1ENR1_TIM6EN (1u << 4)
#define RCC_APB1ENR1_TIM7EN (1u << 5)
#define RCC_APB1ENR1_WWDGEN (1u << 11)
#define RCC_APB1ENR1_SPI2EN (1u << 14)
#define RCC_APB1ENR1_USART2EN (1u << 17)
#define RCC_APB1ENR1_USART3EN (1u << 18)
#define RCC_APB1ENR1_UART4EN (1u << 19)
#define RCC_APB1ENR1_UART5EN (1u << 20)
#define RCC_APB1ENR1_I2C1EN (1u << 21)
#define RCC_APB1ENR1_I2C2EN (1u << 22)
#define RCC_APB1ENR1_CRSEN (1u << 24)
#define RCC_APB1ENR1_USART6EN (1u << 25)
/* APB1 is split over two registers as well: I2C1 and I2C2 are enabled in APB1ENR1, I2C4 to I2C6 in
   this one. */
#define RCC_APB1ENR2_I2C4EN (1u << 1)
#define RCC_APB1ENR2_LPTIM2EN (1u << 5)
#define RCC_APB1ENR2_I2C5EN (1u << 6)
#define RCC_APB1ENR2_I2C6EN (1u << 7)
#define RCC_APB1ENR2_FDCAN1EN (1u << 9)
#define RCC_APB1ENR2_UCPD1EN (1u << 23)
#define RCC_APB2ENR_TIM1EN (1u << 11)
#define RCC_APB2ENR_SPI1EN (1u << 12)
#define RCC_APB2ENR_TIM8EN (1u << 13)
#define RCC_APB2ENR_USART1EN (1u << 14)
#define RCC_APB2ENR_TIM15EN (1u << 16)
#define RCC_APB2ENR_TIM16EN (1u << 17)
#define RCC_APB2ENR_TIM17EN (1u << 18)
#define RCC_APB2ENR_SAI1EN (1u << 21)
#define RCC_APB2ENR_SAI2EN (1u << 22)
#define RCC_APB3ENR_SYSCFGEN (1u << 1)
#define RCC_APB3ENR_SPI3EN (1u << 5)
#define RCC_APB3ENR_LPUART1EN (1u << 6)
/* I2C3 sits on APB3, apart from the other I2C blocks, so its bus clock follows the PPRE3 prescaler
   in CFGR3. */
#define RCC_APB3ENR_I2C3EN (1u << 7)
#define RCC_APB3ENR_LPTIM1EN (1u << 11)
#define RCC_APB3ENR_LPTIM3EN (1u << 12)
#define RCC_APB3ENR_LPTIM4EN (1u << 13)
#define RCC_APB3ENR_OPAMPEN (1u << 14)
#define RCC_APB3ENR_COMPEN (1u << 15)
#define RCC_APB3ENR_VREFEN (1u << 20)
#define RCC_APB3ENR_RTCAPBEN (1u << 21)
/* The instruction cache's clock bit is the sleep-mode one: it has no run-mode enable. */
#define RCC_AHB1SMENR_ICACHESMEN (1u << 29)

#ifdef __cplusplus
}
#endif

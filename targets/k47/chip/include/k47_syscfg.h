/**
 * @file k47_syscfg.h
 * System configuration (SYSCFG): FPU exception masks and the USB high-speed
 * PHY controls.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSCFG_BASE 0x46000400u

typedef struct {
    K47_IOM32 SECCFGR;   /* 0x00 */
    K47_IOM32 CFGR1;     /* 0x04 */
    K47_IOM32 FPUIMR;    /* 0x08 */
    K47_IOM32 CNSLCKR;   /* 0x0C */
    K47_IOM32 CSLCKR;    /* 0x10 */
    K47_IOM32 CFGR2;     /* 0x14 */
    K47_IOM32 MESR;      /* 0x18 */
    K47_IOM32 CCCSR;     /* 0x1C */
    K47_IM32 CCVR;       /* 0x20 */
    K47_IOM32 CCCR;      /* 0x24 */
    uint32_t RESERVED0;  /* 0x28 */
    K47_IOM32 RSSCMDR;   /* 0x2C */
    uint32_t RESERVED1[17]; /* 0x30 */
    K47_IOM32 OTGHSPHYCR;     /* 0x74 */
    uint32_t RESERVED2;       /* 0x78 */
    K47_IOM32 OTGHSPHYTUNER2; /* 0x7C */
} SYSCFG_TypeDef;

#define SYSCFG K47_BLOCK(SYSCFG_TypeDef, SYSCFG_BASE)

/* FPUIMR: the six FPU exception interrupt enables (IOC, DZC, UFC, OFC, IDC, IXC). */
#define SYSCFG_FPUIMR_FPU_IE_Msk 0x3Fu

#define SYSCFG_OTGHSPHYCR_EN (1u << 0)
#define SYSCFG_OTGHSPHYCR_PDCTRL (1u << 1)
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos 2u
#define SYSCFG_OTGHSPHYCR_CLKSEL_Msk (0xFu << 2)
#define SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ 3u

#ifdef __cplusplus
}
#endif

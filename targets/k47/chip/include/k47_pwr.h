/**
 * @file k47_pwr.h
 * Power control (PWR): voltage scaling, supply monitors, USB-C dead-battery
 * pull-downs and the standby pull registers of every port.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PWR_BASE 0x46020800u

/* Standby pull-up / pull-down pair of one port. */
typedef struct {
    K47_IOM32 PUCR;
    K47_IOM32 PDCR;
} PWR_PortPull_TypeDef;

typedef struct {
    K47_IOM32 CR1;      /* 0x00 */
    K47_IOM32 CR2;      /* 0x04 */
    K47_IOM32 CR3;      /* 0x08 */
    K47_IOM32 VOSR;     /* 0x0C */
    K47_IOM32 SVMCR;    /* 0x10 */
    K47_IOM32 WUCR1;    /* 0x14 */
    K47_IOM32 WUCR2;    /* 0x18 */
    K47_IOM32 WUCR3;    /* 0x1C */
    K47_IOM32 BDCR1;    /* 0x20 */
    K47_IOM32 BDCR2;    /* 0x24 */
    K47_IOM32 DBPR;     /* 0x28 */
    K47_IOM32 UCPDR;    /* 0x2C */
    K47_IOM32 SECCFGR;  /* 0x30 */
    K47_IOM32 PRIVCFGR; /* 0x34 */
    K47_IM32 SR;        /* 0x38 */
    K47_IM32 SVMSR;     /* 0x3C */
    K47_IM32 BDSR;      /* 0x40 */
    K47_IM32 WUSR;      /* 0x44 */
    K47_OM32 WUSCR;     /* 0x48 */
    K47_IOM32 APCR;     /* 0x4C */
    PWR_PortPull_TypeDef PORT[10]; /* 0x50: A (0) to J (9) */
} PWR_TypeDef;

#define PWR K47_BLOCK(PWR_TypeDef, PWR_BASE)

#define PWR_VOSR_BOOSTRDY (1u << 14)
#define PWR_VOSR_VOSRDY (1u << 15)
#define PWR_VOSR_VOS_Pos 16u
#define PWR_VOSR_VOS_Msk (3u << 16)
#define PWR_VOSR_VOS_RANGE1 3u
#define PWR_VOSR_BOOSTEN (1u << 18)
#define PWR_VOSR_USBPWREN (1u << 19)
#define PWR_VOSR_USBBOOSTEN (1u << 20)

#define PWR_SVMCR_USV (1u << 28)
#define PWR_SVMCR_IO2SV (1u << 29)

#define PWR_DBPR_DBP (1u << 0)
#define PWR_UCPDR_UCPD_DBDIS (1u << 0)

#ifdef __cplusplus
}
#endif

/**
 * @file k47_rtc.h
 * RTC and TAMP (backup registers) register blocks and bits, and the RCC's
 * backup-domain control bits for the RTC.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

typedef struct {
    K47_IOM32 TR;       /* 0x00 */
    K47_IOM32 DR;       /* 0x04 */
    K47_IM32 SSR;       /* 0x08 */
    K47_IOM32 ICSR;     /* 0x0C */
    K47_IOM32 PRER;     /* 0x10 */
    K47_IOM32 WUTR;     /* 0x14 */
    K47_IOM32 CR;       /* 0x18 */
    K47_IOM32 PRIVCFGR; /* 0x1C */
    K47_IOM32 SECCFGR;  /* 0x20 */
    K47_OM32 WPR;       /* 0x24 */
} RTC_TypeDef;

typedef struct {
    K47_IOM32 CR1;            /* 0x00 */
    K47_IOM32 CR2;            /* 0x04 */
    K47_IOM32 CR3;            /* 0x08 */
    K47_IOM32 FLTCR;          /* 0x0C */
    K47_IOM32 ATCR1;          /* 0x10 */
    K47_IOM32 ATSEEDR;        /* 0x14 */
    K47_IOM32 ATOR;           /* 0x18 */
    K47_IOM32 ATCR2;          /* 0x1C */
    K47_IOM32 SECCFGR;        /* 0x20 */
    K47_IOM32 PRIVCFGR;       /* 0x24 */
    K47_IOM32 RESERVED0[(0x100 - 0x28) / 4];
    K47_IOM32 BKPR[32];       /* 0x100: BKP0R .. BKP31R */
} TAMP_TypeDef;

#define RTC_BASE 0x46007800u
#define TAMP_BASE 0x46007C00u
#define RTC K47_BLOCK(RTC_TypeDef, RTC_BASE)
#define TAMP K47_BLOCK(TAMP_TypeDef, TAMP_BASE)

/* TR / DR (BCD) */
#define RTC_TR_SU_Pos 0u
#define RTC_TR_ST_Pos 4u
#define RTC_TR_MNU_Pos 8u
#define RTC_TR_MNT_Pos 12u
#define RTC_TR_HU_Pos 16u
#define RTC_TR_HT_Pos 20u
#define RTC_TR_PM (1u << 22)
#define RTC_DR_DU_Pos 0u
#define RTC_DR_DT_Pos 4u
#define RTC_DR_MU_Pos 8u
#define RTC_DR_MT_Pos 12u
#define RTC_DR_WDU_Pos 13u
#define RTC_DR_WDU_Msk (7u << 13)
#define RTC_DR_YU_Pos 16u
#define RTC_DR_YT_Pos 20u
/* ICSR */
#define RTC_ICSR_INITS (1u << 4)
#define RTC_ICSR_RSF (1u << 5)
#define RTC_ICSR_INITF (1u << 6)
#define RTC_ICSR_INIT (1u << 7)
/* PRER */
#define RTC_PRER_PREDIV_S_Pos 0u
#define RTC_PRER_PREDIV_A_Pos 16u
/* CR */
#define RTC_CR_BYPSHAD (1u << 5)
#define RTC_CR_FMT (1u << 6)
/* WPR keys */
#define RTC_WPR_KEY1 0xCAu
#define RTC_WPR_KEY2 0x53u
#define RTC_WPR_LOCK 0xFFu

/* RCC BDCR: RTC clock and backup-domain reset */
#define RCC_BDCR_RTCSEL_Pos 8u
#define RCC_BDCR_RTCSEL_Msk (3u << 8)
#define RCC_BDCR_RTCSEL_LSE (1u << 8)
#define RCC_BDCR_RTCEN (1u << 15)
#define RCC_BDCR_BDRST (1u << 16)
#define RCC_APB3SMENR_RTCAPBSMEN (1u << 21)

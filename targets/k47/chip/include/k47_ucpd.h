/**
 * @file k47_ucpd.h
 * USB Type-C / Power Delivery interface (UCPD1): CC line detectors, the
 * bi-phase mark PHY with its ordered-set detection, and byte-wide transmit
 * and receive data registers served by GPDMA1 (requests 90 and 91).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UCPD1_BASE 0x4000DC00u
#define UCPD1_DMA_REQUEST_TX 90u
#define UCPD1_DMA_REQUEST_RX 91u

typedef struct {
    K47_IOM32 CFGR1;       /* 0x00 */
    K47_IOM32 CFGR2;       /* 0x04 */
    K47_IOM32 CFGR3;       /* 0x08 */
    K47_IOM32 CR;          /* 0x0C */
    K47_IOM32 IMR;         /* 0x10 */
    K47_IM32 SR;           /* 0x14 */
    K47_OM32 ICR;          /* 0x18 */
    K47_IOM32 TX_ORDSETR;  /* 0x1C */
    K47_IOM32 TX_PAYSZR;   /* 0x20 */
    K47_IOM32 TXDR;        /* 0x24 */
    K47_IM32 RX_ORDSETR;   /* 0x28 */
    K47_IM32 RX_PAYSZR;    /* 0x2C */
    K47_IM32 RXDR;         /* 0x30 */
    K47_IOM32 RX_ORDEXTR1; /* 0x34 */
    K47_IOM32 RX_ORDEXTR2; /* 0x38 */
} UCPD_TypeDef;

#define UCPD1 K47_BLOCK(UCPD_TypeDef, UCPD1_BASE)

/* CFGR1 */
#define UCPD_CFGR1_HBITCLKDIV_Pos 0u
#define UCPD_CFGR1_IFRGAP_Pos 6u
#define UCPD_CFGR1_TRANSWIN_Pos 11u
#define UCPD_CFGR1_PSC_UCPDCLK_Pos 17u
#define UCPD_CFGR1_RXORDSETEN_Pos 20u
#define UCPD_CFGR1_RXORDSETEN_SOP (1u << 20)
#define UCPD_CFGR1_RXORDSETEN_HRST (1u << 23)
#define UCPD_CFGR1_TXDMAEN (1u << 29)
#define UCPD_CFGR1_RXDMAEN (1u << 30)
#define UCPD_CFGR1_UCPDEN (1u << 31)

/* CR */
#define UCPD_CR_TXMODE_Msk (3u << 0)
#define UCPD_CR_TXSEND (1u << 2)
#define UCPD_CR_TXHRST (1u << 3)
#define UCPD_CR_RXMODE (1u << 4)
#define UCPD_CR_PHYRXEN (1u << 5)
#define UCPD_CR_PHYCCSEL (1u << 6) /* 0 CC1, 1 CC2 */
#define UCPD_CR_ANASUBMODE_Pos 7u
#define UCPD_CR_ANAMODE (1u << 9) /* 1: sink (Rd) */
#define UCPD_CR_CCENABLE_CC1 (1u << 10)
#define UCPD_CR_CCENABLE_CC2 (1u << 11)
#define UCPD_CR_FRSRXEN (1u << 16)
#define UCPD_CR_FRSTX (1u << 17)
#define UCPD_CR_RDCH (1u << 18)
#define UCPD_CR_CC1TCDIS (1u << 20)
#define UCPD_CR_CC2TCDIS (1u << 21)

/* IMR, SR and ICR share the flag positions. */
#define UCPD_SR_TXIS (1u << 0)
#define UCPD_SR_TXMSGDISC (1u << 1)
#define UCPD_SR_TXMSGSENT (1u << 2)
#define UCPD_SR_TXMSGABT (1u << 3)
#define UCPD_SR_HRSTDISC (1u << 4)
#define UCPD_SR_HRSTSENT (1u << 5)
#define UCPD_SR_TXUND (1u << 6)
#define UCPD_SR_RXNE (1u << 8)
#define UCPD_SR_RXORDDET (1u << 9)
#define UCPD_SR_RXHRSTDET (1u << 10)
#define UCPD_SR_RXOVR (1u << 11)
#define UCPD_SR_RXMSGEND (1u << 12)
#define UCPD_SR_RXERR (1u << 13)
#define UCPD_SR_TYPECEVT1 (1u << 14)
#define UCPD_SR_TYPECEVT2 (1u << 15)
#define UCPD_SR_TYPEC_VSTATE_CC1_Pos 16u
#define UCPD_SR_TYPEC_VSTATE_CC2_Pos 18u
#define UCPD_SR_TYPEC_VSTATE_Msk 3u
#define UCPD_SR_FRSEVT (1u << 20)

/* Ordered sets: the transmit code of SOP and the received-set numbers. */
#define UCPD_TX_ORDSET_SOP 0x8E318u
#define UCPD_RX_ORDSET_Msk 7u
#define UCPD_RX_ORDSET_SOP 0u

#ifdef __cplusplus
}
#endif

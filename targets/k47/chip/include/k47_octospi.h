/**
 * @file k47_octospi.h
 * OCTOSPI1 register block, the OCTOSPI I/O manager, and their bits (the
 * reference manual's names). Only what the front display's shifter uses.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

typedef struct {
    K47_IOM32 CR;      /* 0x000 */
    uint32_t RESERVED0;
    K47_IOM32 DCR1;    /* 0x008 */
    K47_IOM32 DCR2;    /* 0x00C */
    K47_IOM32 DCR3;    /* 0x010 */
    K47_IOM32 DCR4;    /* 0x014 */
    uint32_t RESERVED1[2];
    K47_IM32 SR;       /* 0x020 */
    K47_OM32 FCR;      /* 0x024 */
    uint32_t RESERVED2[6];
    K47_IOM32 DLR;     /* 0x040 */
    uint32_t RESERVED3;
    K47_IOM32 AR;      /* 0x048 */
    uint32_t RESERVED4;
    K47_IOM32 DR;      /* 0x050: one byte per write towards the lines */
    uint32_t RESERVED5[43];
    K47_IOM32 CCR;     /* 0x100 */
    uint32_t RESERVED6;
    K47_IOM32 TCR;     /* 0x108 */
    uint32_t RESERVED7;
    K47_IOM32 IR;      /* 0x110 */
    uint32_t RESERVED8[3];
    K47_IOM32 ABR;     /* 0x120 */
    uint32_t RESERVED9[23];
    K47_IOM32 WCCR;    /* 0x180 */
    uint32_t RESERVED10;
    K47_IOM32 WTCR;    /* 0x188 */
    uint32_t RESERVED11;
    K47_IOM32 WIR;     /* 0x190 */
    uint32_t RESERVED12[3];
    K47_IOM32 WABR;    /* 0x1A0 */
} OCTOSPI_TypeDef;

typedef struct {
    K47_IOM32 CR;      /* 0x00 */
    K47_IOM32 PCR[8];  /* 0x04: port n + 1 */
} OCTOSPIM_TypeDef;

#define OCTOSPI1_R_BASE 0x420D1400u
#define OCTOSPIM_BASE 0x420C4000u
#define OCTOSPI1 K47_BLOCK(OCTOSPI_TypeDef, OCTOSPI1_R_BASE)
#define OCTOSPIM K47_BLOCK(OCTOSPIM_TypeDef, OCTOSPIM_BASE)

/* CR */
#define OCTOSPI_CR_EN (1u << 0)
#define OCTOSPI_CR_ABORT (1u << 1)
#define OCTOSPI_CR_DMAEN (1u << 2)
#define OCTOSPI_CR_FTHRES_Pos 8u
#define OCTOSPI_CR_FMODE_Pos 28u
#define OCTOSPI_CR_FMODE_Msk (3u << 28) /* 0: indirect write */
/* DCR1 */
#define OCTOSPI_DCR1_DEVSIZE_Pos 16u
#define OCTOSPI_DCR1_DEVSIZE_Msk (0x1Fu << 16)
#define OCTOSPI_DCR1_MTYP_Pos 24u
#define OCTOSPI_DCR1_MTYP_Msk (7u << 24) /* 2: standard */
#define OCTOSPI_DCR1_MTYP_STANDARD (2u << 24)
/* DCR2 */
#define OCTOSPI_DCR2_PRESCALER_Pos 0u
#define OCTOSPI_DCR2_PRESCALER_Msk (0xFFu << 0)
/* SR */
#define OCTOSPI_SR_TEF (1u << 0)
#define OCTOSPI_SR_TCF (1u << 1)
#define OCTOSPI_SR_FTF (1u << 2)
#define OCTOSPI_SR_BUSY (1u << 5)
#define OCTOSPI_SR_FLEVEL_Pos 8u
/* CCR / WCCR */
#define OCTOSPI_CCR_IMODE_Msk (7u << 0)
#define OCTOSPI_CCR_ADMODE_Msk (7u << 8)
#define OCTOSPI_CCR_ABMODE_Msk (7u << 16)
#define OCTOSPI_CCR_DMODE_Pos 24u
#define OCTOSPI_CCR_DMODE_Msk (7u << 24)
#define OCTOSPI_CCR_DMODE_TWO_LINES (2u << 24)
/* TCR / WTCR */
#define OCTOSPI_TCR_DCYC_Msk (0x1Fu << 0)
/* OCTOSPIM PCR */
#define OCTOSPIM_PCR_CLKEN (1u << 0)
#define OCTOSPIM_PCR_DQSEN (1u << 4)
#define OCTOSPIM_PCR_IOLEN (1u << 16)

/** One byte into the data register (a byte-wide access: one byte towards the lines). */
static inline void k47_octospi_write_8(OCTOSPI_TypeDef* ospi, uint8_t value) {
    K47_IOM8* dr8 = (K47_IOM8*)(uintptr_t)&ospi->DR; /* the same register, a byte wide */
    *dr8 = value;
}

/** The shifter's transmit FIFO. */
#define K47_OCTOSPI_FIFO_BYTES 32u
/** GPDMA1 request line of OCTOSPI1. */
#define K47_GPDMA1_REQUEST_OCTOSPI1 40u

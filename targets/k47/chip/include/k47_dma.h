/**
 * @file k47_dma.h
 * General-purpose DMA (GPDMA1, 16 channels) and low-power DMA (LPDMA1,
 * 4 channels): one channel layout for both.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPDMA1_BASE 0x40020000u
#define LPDMA1_BASE 0x46025000u
#define K47_DMA_CHANNEL_OFFSET 0x50u
#define K47_DMA_CHANNEL_STRIDE 0x80u
#define K47_GPDMA1_CHANNELS 16u
#define K47_LPDMA1_CHANNELS 4u

typedef struct {
    K47_IOM32 SECCFGR;   /* 0x00 */
    K47_IOM32 PRIVCFGR;  /* 0x04 */
    K47_IOM32 RCFGLOCKR; /* 0x08 */
    K47_IM32 MISR;       /* 0x0C: one bit a channel with an interrupt pending */
    K47_IM32 SMISR;      /* 0x10 */
} DMA_TypeDef;

typedef struct {
    K47_IOM32 CLBAR;     /* 0x00: linked-list base address (high half) */
    uint32_t RESERVED0[2];
    K47_OM32 CFCR;       /* 0x0C: flag clear */
    K47_IM32 CSR;        /* 0x10: status */
    K47_IOM32 CCR;       /* 0x14: control */
    uint32_t RESERVED1[10];
    K47_IOM32 CTR1;      /* 0x40: transfer 1 (source and destination) */
    K47_IOM32 CTR2;      /* 0x44: transfer 2 (request, trigger) */
    K47_IOM32 CBR1;      /* 0x48: block (BNDT) */
    K47_IOM32 CSAR;      /* 0x4C: source address */
    K47_IOM32 CDAR;      /* 0x50: destination address */
    K47_IOM32 CTR3;      /* 0x54: 2D channels only */
    K47_IOM32 CBR2;      /* 0x58: 2D channels only */
    uint32_t RESERVED2[8];
    K47_IOM32 CLLR;      /* 0x7C: next linked-list item */
} DMA_Channel_TypeDef;

#define GPDMA1 K47_BLOCK(DMA_TypeDef, GPDMA1_BASE)
#define LPDMA1 K47_BLOCK(DMA_TypeDef, LPDMA1_BASE)
#define K47_DMA_CHANNEL(base, n) \
    K47_BLOCK(DMA_Channel_TypeDef, (base) + K47_DMA_CHANNEL_OFFSET + (uint32_t)(n) * K47_DMA_CHANNEL_STRIDE)
#define GPDMA1_CHANNEL(n) K47_DMA_CHANNEL(GPDMA1_BASE, n)
#define LPDMA1_CHANNEL(n) K47_DMA_CHANNEL(LPDMA1_BASE, n)

/* CSR flags; CFCR clears the same positions. */
#define DMA_CSR_IDLEF (1u << 0)
#define DMA_CSR_TCF (1u << 8)
#define DMA_CSR_HTF (1u << 9)
#define DMA_CSR_DTEF (1u << 10)
#define DMA_CSR_ULEF (1u << 11)
#define DMA_CSR_USEF (1u << 12)
#define DMA_CSR_SUSPF (1u << 13)
#define DMA_CSR_TOF (1u << 14)
#define DMA_CFCR_ALL 0x7F00u

/* CCR */
#define DMA_CCR_EN (1u << 0)
#define DMA_CCR_RESET (1u << 1)
#define DMA_CCR_SUSP (1u << 2)
#define DMA_CCR_TCIE (1u << 8)
#define DMA_CCR_HTIE (1u << 9)
#define DMA_CCR_DTEIE (1u << 10)
#define DMA_CCR_ULEIE (1u << 11)
#define DMA_CCR_USEIE (1u << 12)
#define DMA_CCR_SUSPIE (1u << 13)
#define DMA_CCR_TOIE (1u << 14)
#define DMA_CCR_LSM (1u << 16)
#define DMA_CCR_LAP (1u << 17)
#define DMA_CCR_PRIO_Pos 22u
#define DMA_CCR_PRIO_HIGH (3u << 22)

/* CTR1: data widths are log2 of bytes */
#define DMA_CTR1_SDW_LOG2_Pos 0u
#define DMA_CTR1_SDW_LOG2_Msk (3u << 0)
#define DMA_CTR1_SINC (1u << 3)
#define DMA_CTR1_DDW_LOG2_Pos 16u
#define DMA_CTR1_DDW_LOG2_Msk (3u << 16)
#define DMA_CTR1_DINC (1u << 19)
#define DMA_CTR1_SBL_1_Pos 4u
#define DMA_CTR1_SAP (1u << 14)
#define DMA_CTR1_DBL_1_Pos 20u
#define DMA_CTR1_DAP (1u << 30)

/* CTR2 */
#define DMA_CTR2_REQSEL_Pos 0u
#define DMA_CTR2_REQSEL_Msk (0x7Fu << 0)
#define DMA_CTR2_SWREQ (1u << 9)
#define DMA_CTR2_DREQ (1u << 10)
#define DMA_CTR2_TRIGM_Pos 14u
#define DMA_CTR2_TRIGM_BURST (3u << 14) /* each trigger moves one burst */
#define DMA_CTR2_TRIGSEL_Pos 16u
#define DMA_CTR2_TRIGSEL_Msk (0x7Fu << 16)
#define DMA_CTR2_TRIGPOL_RISING (1u << 24)
#define DMA_CTR2_TCEM_Pos 30u
#define DMA_CTR2_TCEM_Msk (3u << 30)

/* CBR1 */
#define DMA_CBR1_BNDT_Msk 0xFFFFu

/* CLLR: which registers the next item updates, and its address (bits 15:2) */
#define DMA_CLLR_LA_Msk 0xFFFCu
#define DMA_CLLR_ULL (1u << 16)
#define DMA_CLLR_UDA (1u << 27)
#define DMA_CLLR_USA (1u << 28)
#define DMA_CLLR_UB1 (1u << 29)
#define DMA_CLLR_UT2 (1u << 30)
#define DMA_CLLR_UT1 (1u << 31)
#define DMA_CLBAR_LBA_Msk 0xFFFF0000u

#ifdef __cplusplus
}
#endif

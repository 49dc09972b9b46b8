/**
 * @file k47_sai.h
 * Serial audio interface SAI1: global configuration, block A and B, PDM (the
 * reference manual's names).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

/* Describes the serial audio interface as typed views over one address range: a global register,
   two identical audio sub-blocks and a PDM pair. K47_BLOCK turns each base into a pointer, so this
   one layout serves both A and B. Offsets here count from the sub-block's own base, not from
   SAI1_BASE. */
typedef struct {
    K47_IOM32 CR1;   /* 0x00 */
    K47_IOM32 CR2;   /* 0x04 */
    K47_IOM32 FRCR;  /* 0x08 */
    K47_IOM32 SLOTR; /* 0x0C */
    K47_IOM32 IMR;   /* 0x10 */
    K47_IM32 SR;     /* 0x14 */
    K47_OM32 CLRFR;  /* 0x18 */
    K47_IOM32 DR;    /* 0x1C */
} SAI_Block_TypeDef;

typedef struct {
    K47_IOM32 GCR; /* 0x00 */
} SAI_TypeDef;

/* These offsets count from SAI1_BASE. SAI1_PDM already points at 0x44, so PDMCR sits at struct
   offset 0. */
typedef struct {
    K47_IOM32 PDMCR;  /* 0x44 */
    K47_IOM32 PDMDLY; /* 0x48 */
} SAI_PDM_TypeDef;

#define SAI1_BASE 0x40015400u
/* GCR takes 4 bytes and each sub-block 0x20, so A covers 0x04 to 0x23, B covers 0x24 to 0x43, and
   PDM follows at 0x44. */
#define SAI1_Block_A_BASE (SAI1_BASE + 0x04u)
#define SAI1_Block_B_BASE (SAI1_BASE + 0x24u)
#define SAI1_PDM_BASE (SAI1_BASE + 0x44u)
#define SAI1 K47_BLOCK(SAI_TypeDef, SAI1_BASE)
#define SAI1_Block_A K47_BLOCK(SAI_Block_TypeDef, SAI1_Block_A_BASE)
#define SAI1_Block_B K47_BLOCK(SAI_Block_TypeDef, SAI1_Block_B_BASE)
#define SAI1_PDM K47_BLOCK(SAI_PDM_TypeDef, SAI1_PDM_BASE)

/* GPDMA1 request line of block A */
#define K47_GPDMA1_REQUEST_SAI1_A 36u

/* CR1 */
#define SAI_xCR1_MODE_Pos 0u
#define SAI_xCR1_MODE_Msk (3u << 0)
/* Zero, so OR-ing it in changes nothing: clear SAI_xCR1_MODE_Msk first to select this mode. */
#define SAI_xCR1_MODE_MASTER_TX (0u << 0)
#define SAI_xCR1_PRTCFG_Msk (3u << 2)
#define SAI_xCR1_DS_Pos 5u
#define SAI_xCR1_DS_Msk (7u << 5)
#define SAI_xCR1_DS_16BIT (4u << 5)
#define SAI_xCR1_LSBFIRST (1u << 8)
#define SAI_xCR1_CKSTR (1u << 9)
#define SAI_xCR1_SYNCEN_Msk (3u << 10)
#define SAI_xCR1_MONO (1u << 12)
#define SAI_xCR1_OUTDRIV (1u << 13)
#define SAI_xCR1_SAIEN (1u << 16)
#define SAI_xCR1_DMAEN (1u << 17)
#define SAI_xCR1_NODIV (1u << 19)
#define SAI_xCR1_MCKDIV_Pos 20u
#define SAI_xCR1_MCKDIV_Msk (0x3Fu << 20)
#define SAI_xCR1_OSR (1u << 26)
#define SAI_xCR1_MCKEN (1u << 27)
/* CR2 */
#define SAI_xCR2_FTH_Msk (7u << 0)
#define SAI_xCR2_FTH_EMPTY 0u
#define SAI_xCR2_FFLUSH (1u << 3)
#define SAI_xCR2_COMP_Msk (3u << 14)
/* FRCR */
#define SAI_xFRCR_FRL_Pos 0u
#define SAI_xFRCR_FRL_Msk (0xFFu << 0)
#define SAI_xFRCR_FSALL_Pos 8u
#define SAI_xFRCR_FSALL_Msk (0x7Fu << 8)
#define SAI_xFRCR_FSDEF (1u << 16)
#define SAI_xFRCR_FSPOL (1u << 17)
#define SAI_xFRCR_FSOFF (1u << 18)
/* SLOTR */
#define SAI_xSLOTR_FBOFF_Msk (0x1Fu << 0)
#define SAI_xSLOTR_SLOTSZ_Pos 6u
#define SAI_xSLOTR_SLOTSZ_16BIT (1u << 6)
#define SAI_xSLOTR_NBSLOT_Pos 8u
#define SAI_xSLOTR_NBSLOT_Msk (0xFu << 8)
#define SAI_xSLOTR_SLOTEN_Pos 16u
#define SAI_xSLOTR_SLOTEN_Msk (0xFFFFu << 16)
/* SR / CLRFR */
#define SAI_xSR_OVRUDR (1u << 0)
#define SAI_xSR_FLVL_Pos 16u
#define SAI_xSR_FLVL_Msk (7u << 16)
/* Same bit position as SAI_xSR_OVRUDR, but written to CLRFR because SR is declared read-only. */
#define SAI_xCLRFR_COVRUDR (1u << 0)
/* PDMCR */
#define SAI_PDMCR_PDMEN (1u << 0)

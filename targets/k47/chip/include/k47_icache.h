/**
 * @file k47_icache.h
 * Instruction cache (ICACHE).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ICACHE_BASE 0x40030400u

typedef struct {
    K47_IOM32 CR;  /* 0x00 */
    K47_IM32 SR;   /* 0x04 */
    K47_IOM32 IER; /* 0x08 */
    K47_OM32 FCR;  /* 0x0C */
    K47_IM32 HMONR; /* 0x10 */
    K47_IM32 MMONR; /* 0x14 */
} ICACHE_TypeDef;

#define ICACHE K47_BLOCK(ICACHE_TypeDef, ICACHE_BASE)

#define ICACHE_CR_EN (1u << 0)
#define ICACHE_CR_CACHEINV (1u << 1)
#define ICACHE_CR_WAYSEL (1u << 2) /* 1: 2-way, 0: direct mapped */
#define ICACHE_SR_BUSYF (1u << 0)
#define ICACHE_SR_BSYENDF (1u << 1)
#define ICACHE_FCR_CBSYENDF (1u << 1)

#ifdef __cplusplus
}
#endif

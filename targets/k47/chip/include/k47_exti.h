/**
 * @file k47_exti.h
 * Extended interrupt and event controller (EXTI): the sixteen pin lines.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EXTI_BASE 0x46022000u

typedef struct {
    K47_IOM32 RTSR1;    /* 0x00 */
    K47_IOM32 FTSR1;    /* 0x04 */
    K47_IOM32 SWIER1;   /* 0x08 */
    K47_IOM32 RPR1;     /* 0x0C: rising-edge pending, write 1 to clear */
    K47_IOM32 FPR1;     /* 0x10: falling-edge pending, write 1 to clear */
    K47_IOM32 SECCFGR1; /* 0x14 */
    K47_IOM32 PRIVCFGR1; /* 0x18 */
    uint32_t RESERVED0[17]; /* 0x1C */
    K47_IOM32 EXTICR[4]; /* 0x60: 8 bits a line, four lines a register */
    K47_IOM32 LOCKR;     /* 0x70 */
    uint32_t RESERVED1[3]; /* 0x74 */
    K47_IOM32 IMR1;      /* 0x80 */
    K47_IOM32 EMR1;      /* 0x84 */
} EXTI_TypeDef;

#define EXTI K47_BLOCK(EXTI_TypeDef, EXTI_BASE)

#define EXTI_EXTICR_SHIFT(line) (((line) & 3u) * 8u)
#define EXTI_EXTICR_MASK 0xFFu

#ifdef __cplusplus
}
#endif

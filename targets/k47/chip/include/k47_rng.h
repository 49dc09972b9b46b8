/**
 * @file k47_rng.h
 * True random number generator: control, status with its clock and seed
 * error flags, and the data register.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNG_BASE 0x420C0800u

typedef struct {
    K47_IOM32 CR;        /* 0x00 */
    K47_IOM32 SR;        /* 0x04 */
    K47_IM32 DR;         /* 0x08 */
    uint32_t RESERVED0;  /* 0x0C */
    K47_IOM32 HTCR;      /* 0x10 */
} RNG_TypeDef;

#define RNG K47_BLOCK(RNG_TypeDef, RNG_BASE)

#define RNG_CR_RNGEN (1u << 2)
#define RNG_CR_IE (1u << 3)
#define RNG_CR_CED (1u << 5)
#define RNG_CR_CONDRST (1u << 30)
#define RNG_CR_CONFIGLOCK (1u << 31)

#define RNG_SR_DRDY (1u << 0)
#define RNG_SR_CECS (1u << 1) /* clock error current */
#define RNG_SR_SECS (1u << 2) /* seed error current */
#define RNG_SR_CEIS (1u << 5) /* clock error interrupt flag (write 0 to clear) */
#define RNG_SR_SEIS (1u << 6) /* seed error interrupt flag (write 0 to clear) */

#ifdef __cplusplus
}
#endif

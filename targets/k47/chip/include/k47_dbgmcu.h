/**
 * @file k47_dbgmcu.h
 * The microcontroller's debug support (DBGMCU).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBGMCU_BASE 0xE0044000u

typedef struct {
    K47_IM32 IDCODE; /* 0x00 */
    K47_IOM32 CR;    /* 0x04 */
} DBGMCU_TypeDef;

#define DBGMCU K47_BLOCK(DBGMCU_TypeDef, DBGMCU_BASE)

#define DBGMCU_CR_DBG_STOP (1u << 1)
#define DBGMCU_CR_DBG_STANDBY (1u << 2)

#ifdef __cplusplus
}
#endif

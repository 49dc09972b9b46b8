/**
 * @file tusb_common.h
 * Byte-order and array helpers used in descriptor tables.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Splits and joins 16-bit and 32-bit numbers byte by byte inside constant expressions, so that a
   descriptor can be written as a plain byte array, and adds small helpers for endpoint addresses,
   attributes and early returns. */
#define TU_ARRAY_SIZE(_arr) (sizeof(_arr) / sizeof(_arr[0]))
/* One argument is evaluated twice, so it must have no side effects; the same holds for TU_MAX. */
#define TU_MIN(_x, _y) (((_x) < (_y)) ? (_x) : (_y))
#define TU_MAX(_x, _y) (((_x) > (_y)) ? (_x) : (_y))
#define TU_U16(_high, _low) ((uint16_t)(((_high) << 8) | (_low)))
#define TU_U16_HIGH(_u16) ((uint8_t)(((_u16) >> 8) & 0x00ff))
#define TU_U16_LOW(_u16) ((uint8_t)((_u16) & 0x00ff))
#define U16_TO_U8S_BE(_u16) TU_U16_HIGH(_u16), TU_U16_LOW(_u16)
/* Expands to a comma-separated list for an initializer: 0x1234 becomes 0x34, 0x12. */
#define U16_TO_U8S_LE(_u16) TU_U16_LOW(_u16), TU_U16_HIGH(_u16)
#define TU_U32_BYTE3(_u32) ((uint8_t)((((uint32_t)_u32) >> 24) & 0x000000ff))
#define TU_U32_BYTE2(_u32) ((uint8_t)((((uint32_t)_u32) >> 16) & 0x000000ff))
#define TU_U32_BYTE1(_u32) ((uint8_t)((((uint32_t)_u32) >> 8) & 0x000000ff))
#define TU_U32_BYTE0(_u32) ((uint8_t)(((uint32_t)_u32) & 0x000000ff))
#define U32_TO_U8S_BE(_u32) TU_U32_BYTE3(_u32), TU_U32_BYTE2(_u32), TU_U32_BYTE1(_u32), TU_U32_BYTE0(_u32)
#define U32_TO_U8S_LE(_u32) TU_U32_BYTE0(_u32), TU_U32_BYTE1(_u32), TU_U32_BYTE2(_u32), TU_U32_BYTE3(_u32)
#define TU_BIT(n) (1UL << (n))
#define TU_ATTR_PACKED __attribute__((packed))
#define TU_ATTR_WEAK __attribute__((weak))
/* Returns false from the enclosing function. */
#define TU_VERIFY(_cond) \
    do {                 \
        if(!(_cond)) return false; \
    } while(0)

#define TU_DIR_IN_MASK 0x80
#define tu_edpt_number(_addr) ((uint8_t)((_addr) & 0x7f))
/* Address 0x81 has direction 1 and number 1. */
#define tu_edpt_dir(_addr) ((uint8_t)(((_addr) & TU_DIR_IN_MASK) ? 1 : 0))

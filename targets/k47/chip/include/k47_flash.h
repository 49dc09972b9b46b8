/**
 * @file k47_flash.h
 * Embedded flash interface (non-secure registers): latency, prefetch, the
 * unlock keys and the option bytes.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_R_BASE 0x40022000u

typedef struct {
    K47_IOM32 ACR;       /* 0x00 */
    uint32_t RESERVED0;  /* 0x04 */
    K47_OM32 NSKEYR;     /* 0x08 */
    K47_OM32 SECKEYR;    /* 0x0C */
    K47_OM32 OPTKEYR;    /* 0x10 */
    uint32_t RESERVED1;  /* 0x14 */
    K47_OM32 PDKEY1R;    /* 0x18 */
    K47_OM32 PDKEY2R;    /* 0x1C */
    K47_IOM32 NSSR;      /* 0x20 */
    K47_IOM32 SECSR;     /* 0x24 */
    K47_IOM32 NSCR;      /* 0x28 */
    K47_IOM32 SECCR;     /* 0x2C */
    K47_IOM32 ECCR;      /* 0x30 */
    K47_IOM32 OPSR;      /* 0x34 */
    uint32_t RESERVED2[2]; /* 0x38 */
    K47_IOM32 OPTR;      /* 0x40 */
} FLASH_TypeDef;

#define FLASH K47_BLOCK(FLASH_TypeDef, FLASH_R_BASE)

#define FLASH_ACR_LATENCY_Pos 0u
#define FLASH_ACR_LATENCY_Msk (0xFu << 0)
#define FLASH_ACR_PRFTEN (1u << 8)

#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu
#define FLASH_OPTKEY1 0x08192A3Bu
#define FLASH_OPTKEY2 0x4C5D6E7Fu

#define FLASH_NSSR_EOP (1u << 0)
#define FLASH_NSSR_OPERR (1u << 1)
#define FLASH_NSSR_PROGERR (1u << 3)
#define FLASH_NSSR_WRPERR (1u << 4)
#define FLASH_NSSR_PGAERR (1u << 5)
#define FLASH_NSSR_SIZERR (1u << 6)
#define FLASH_NSSR_PGSERR (1u << 7)
#define FLASH_NSSR_OPTWERR (1u << 13)
#define FLASH_NSSR_BSY (1u << 16)
#define FLASH_NSSR_WDW (1u << 17)

#define FLASH_NSCR_PG (1u << 0)
#define FLASH_NSCR_BWR (1u << 14)
#define FLASH_NSCR_EOPIE (1u << 24)
#define FLASH_NSCR_OPTSTRT (1u << 17)
#define FLASH_NSCR_OBL_LAUNCH (1u << 27)
#define FLASH_NSCR_OPTLOCK (1u << 30)
#define FLASH_NSCR_LOCK (1u << 31)

/* OPTR: the option bit that enables the pull-up on PA15 (USB-C CC1). */
#define FLASH_OPTR_PA15_PUPEN (1u << 31)

/* Error flags of NSSR (write 1 to clear). */
#define FLASH_NSSR_ERRORS                                                                                              \
    (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR |              \
     FLASH_NSSR_PGSERR | FLASH_NSSR_OPTWERR)

/* The one-time-programmable area: 512 bytes, programmed once in 16-byte
 * quad-words, erased value 0xFF; reached as memory. */
#define K47_OTP_BASE 0x0BFA0000u
#define K47_OTP_SIZE 0x200u
#define K47_OTP_QUAD_WORD 16u

typedef struct {
    K47_IOM32 WORD[K47_OTP_SIZE / 4u];
} OTP_TypeDef;

#define OTP K47_BLOCK(OTP_TypeDef, K47_OTP_BASE)

/* The device's unique id: three words after the OTP area. */
#define K47_UID_BASE 0x0BFA0700u

typedef struct {
    K47_IM32 W0; /* 0x0BFA0700 */
    K47_IM32 W1; /* 0x0BFA0704 */
    K47_IM32 W2; /* 0x0BFA0708 */
} UID_TypeDef;

#define UID K47_BLOCK(UID_TypeDef, K47_UID_BASE)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/** One 64-bit store into flash memory (the core issues it as two word writes, low word first). */
static inline void k47_flash_store64(K47_IOM32* word, uint64_t value) {
#if K47_CHIP_REGISTERS_MODEL
    word[0] = static_cast<uint32_t>(value);
    word[1] = static_cast<uint32_t>(value >> 32);
#else
    *reinterpret_cast<volatile uint64_t*>(word) = value;
#endif
}
#endif

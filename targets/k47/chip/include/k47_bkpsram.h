/**
 * @file k47_bkpsram.h
 * Backup SRAM: 2 KB kept while the backup domain has power, reached as words
 * (or bytes) like any bus memory.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#define BKPSRAM_BASE 0x40036400u
#define BKPSRAM_SIZE 0x800u

typedef struct {
    K47_IOM32 WORD[BKPSRAM_SIZE / 4u];
} BKPSRAM_TypeDef;

#define BKPSRAM K47_BLOCK(BKPSRAM_TypeDef, BKPSRAM_BASE)
#define BKPSRAM_BYTES K47_BLOCK(K47_IOM8, BKPSRAM_BASE)

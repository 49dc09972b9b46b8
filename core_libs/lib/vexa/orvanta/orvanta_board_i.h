/**
 * @file orvanta_board_i.h
 * What orvanta_init takes from the board: the HAL's version and non-volatile
 * record, and the generated service table's start entry.
 */
#pragma once

#include "vexa_hal_nvm.h"
#include "vexa_hal_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Starts the rows of the generated service table, waiting for none. */
void orvanta_init_services(void);

#ifdef __cplusplus
}
#endif

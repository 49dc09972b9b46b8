/**
 * @file orvanta_board_i.h
 * The board layer's entries that orvanta_init calls. The board layer defines
 * them; once its own headers exist they replace these declarations.
 */
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The firmware's version record (the board hands out the build's). */
const Version* vexa_hal_version_get_firmware_version(void);

/** The boot mode kept in the non-volatile record (Normal 0, Update 1). */
int vexa_hal_nvm_get_boot_mode(void);

/** Starts the rows of the generated service table, waiting for none. */
void orvanta_init_services(void);

#ifdef __cplusplus
}
#endif

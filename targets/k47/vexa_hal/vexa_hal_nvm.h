/**
 * @file vexa_hal_nvm.h
 * The non-volatile record: 24 bytes at the start of backup SRAM that outlive
 * a reset while the backup domain has power (boot mode and flags).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXA_HAL_NVM_MAGIC 0xB00B0005u
#define VEXA_HAL_NVM_VERSION 1u

typedef enum {
    VexaHalNvmFlagDebug = 0,
    VexaHalNvmFlagDetailedFilename = 1,
    VexaHalNvmFlagStorageFormatInternal = 2,
} VexaHalNvmFlag;

typedef enum {
    VexaHalNvmBootModeNormal = 0,
    VexaHalNvmBootModeUpdate = 1,
} VexaHalNvmBootMode;

/** Backup-domain writes on; a record with the wrong header is reset; the
 *  Debug flag picks the debugger's state and the log level. */
void vexa_hal_nvm_init_early(void);
/** Logs "Init OK". */
void vexa_hal_nvm_init(void);
/** All flags clear, boot mode Normal. */
void vexa_hal_nvm_reset(void);

bool vexa_hal_nvm_is_flag_set(VexaHalNvmFlag flag);
void vexa_hal_nvm_set_flag(VexaHalNvmFlag flag);
void vexa_hal_nvm_reset_flag(VexaHalNvmFlag flag);

VexaHalNvmBootMode vexa_hal_nvm_get_boot_mode(void);
void vexa_hal_nvm_set_boot_mode(VexaHalNvmBootMode boot_mode);

#ifdef __cplusplus
}
#endif

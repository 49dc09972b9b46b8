/**
 * @file vexa_hal_sdmmc.h
 * The SD/eMMC host driver on SDMMC1: card bring-up (eMMC first, then SD),
 * 512-byte block reads and writes by the host's internal DMA, and the card's
 * size and identity. One caller at a time (the storage service, or the update
 * stage before the scheduler); it takes no lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalSdVersion1 = 0,
    VexaHalSdVersion2 = 1,
} VexaHalSdVersion;

typedef enum {
    VexaHalSdTypeSC = 0,   /**< standard-capacity SD (byte addresses) */
    VexaHalSdTypeHCXC = 1, /**< high or extended capacity SD (block addresses) */
    VexaHalSdTypeMMCLowCapacity = 2,
    VexaHalSdTypeMMCHighCapacity = 3,
} VexaHalSdType;

typedef enum {
    VexaHalSdSpeedNormal = 0,
    VexaHalSdSpeedHigh = 1,
    VexaHalSdSpeedUltraHigh = 2,
} VexaHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size; /**< always 512 */
    VexaHalSdVersion version;
    VexaHalSdType type;
    VexaHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VexaHalSdInfo;

/** Error bits, as the host and the card report them. */
typedef enum {
    VexaHalSdErrorNone = 0,
    VexaHalSdErrorDataCrcFail = 2,
    VexaHalSdErrorDataTimeout = 8,
    VexaHalSdErrorTxUnderrun = 16,
    VexaHalSdErrorRxOverrun = 32,
    VexaHalSdErrorAddrMisaligned = 64,
    VexaHalSdErrorBlockLenErr = 128,
    VexaHalSdErrorEraseSeqErr = 256,
    VexaHalSdErrorBadEraseParam = 512,
    VexaHalSdErrorWriteProtViolation = 1024,
    VexaHalSdErrorLockUnlockFailed = 2048,
    VexaHalSdErrorComCrcFailed = 4096,
    VexaHalSdErrorIllegalCmd = 8192,
    VexaHalSdErrorCardEccFailed = 16384,
    VexaHalSdErrorCcErr = 32768,
    VexaHalSdErrorGeneralUnknownErr = 65536,
    VexaHalSdErrorStreamReadUnderrun = 131072,
    VexaHalSdErrorStreamWriteOverrun = 262144,
    VexaHalSdErrorCidCsdOverwrite = 524288,
    VexaHalSdErrorWpEraseSkip = 1048576,
    VexaHalSdErrorCardEccDisabled = 2097152,
    VexaHalSdErrorEraseReset = 4194304,
    VexaHalSdErrorAkeSeqErr = 8388608,
    VexaHalSdErrorInvalidVoltRange = 16777216,
    VexaHalSdErrorAddrOutOfRange = 33554432,
    VexaHalSdErrorRequestNotApplicable = 67108864,
    VexaHalSdErrorParam = 134217728,
    VexaHalSdErrorUnsupportedFeature = 268435456,
    VexaHalSdErrorBusy = 536870912,
    VexaHalSdErrorDma = 1073741824,
    VexaHalSdErrorTimeout = 2147483648u,
} VexaHalSdError;

/** Card state, bits 9 to 12 of the card status. */
typedef enum {
    VexaHalSdCardStateReady = 1,
    VexaHalSdCardStateIdentification = 2,
    VexaHalSdCardStateStandby = 3,
    VexaHalSdCardStateTransfer = 4,
    VexaHalSdCardStateSending = 5,
    VexaHalSdCardStateReceiving = 6,
    VexaHalSdCardStateProgramming = 7,
    VexaHalSdCardStateDisconnected = 8,
} VexaHalSdCardState;

/** Once, from the HAL start-up; with have_rtos the transfer waits on an event flag, else it polls. */
void vexa_hal_sdmmc_init(bool have_rtos);
/** Full card bring-up; true when the card is then alive. */
bool vexa_hal_sdmmc_init_card(void);
/** `address` and `count` in 512-byte blocks; true on success (a failure marks the card not alive). */
bool vexa_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
bool vexa_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
/** Copies the card's information; always true. */
bool vexa_hal_sdmmc_get_card_info(VexaHalSdInfo* info);
bool vexa_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif

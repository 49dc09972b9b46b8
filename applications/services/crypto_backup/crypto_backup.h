/**
 * @file crypto_backup.h
 * The command "crypto_backup": copies the co-processor's 20,480 bytes of user data
 * (its stored credentials and keys) to "/bkp/crypto_backup.bin" over intercom channel 6,
 * writes them back, compares and removes the file. The file is sealed (AES-256-GCM)
 * with a key that is random per device and kept in the microcontroller's OTP area.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/string.h"
#include "pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_USER_DATA_SIZE 20480u
#define CRYPTO_BACKUP_CHUNK 512u
#define CRYPTO_BACKUP_EVENT_SIZE 524u
#define CRYPTO_BACKUP_STEP_TIMEOUT_MS 15000u
#define CRYPTO_BACKUP_FILE "/bkp/crypto_backup.bin"

/* The sealed file: magic "K47S", version 2, three zero bytes, a 12-byte nonce, the data
 * encrypted, the 16-byte tag over header and data. Version 2 is sealed under the backup's own
 * key (vexa_hal_device_key.h); version 1, an older build's, under the device secret itself,
 * and is still read. */
#define CRYPTO_BACKUP_SEAL_HEADER 20u
#define CRYPTO_BACKUP_SEAL_TAG 16u
#define CRYPTO_BACKUP_SEALED_SIZE (CRYPTO_BACKUP_SEAL_HEADER + CRYPTO_BACKUP_USER_DATA_SIZE + CRYPTO_BACKUP_SEAL_TAG)
#define CRYPTO_BACKUP_KEY_SIZE 32u

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,
} CryptoBackupCmd;

typedef struct {
    uint32_t cmd; /**< CryptoBackupCmd */
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_CHUNK];
} CryptoBackupEvent;

typedef struct CryptoBackup CryptoBackup;

CryptoBackup* crypto_backup_client_init(void);
void crypto_backup_client_deinit(CryptoBackup* client);
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size);
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size);

typedef enum {
    CryptoBackupOpenSealed = 0,  /**< checked and opened */
    CryptoBackupOpenLegacy = 1,  /**< a plain file: taken as it is, unchecked (only when asked for) */
    CryptoBackupOpenRefused = 2, /**< a wrong size, or the tag did not match */
} CryptoBackupOpen;

/** Seals `plain` (20,480 bytes) into `out` (CRYPTO_BACKUP_SEALED_SIZE bytes) with `nonce`. */
bool crypto_backup_seal(const uint8_t key[CRYPTO_BACKUP_KEY_SIZE], const uint8_t nonce[12], const uint8_t* plain,
                        uint8_t* out);
/** Opens a file's bytes into `plain` (20,480 bytes); nothing is written to `plain` when refused. */
CryptoBackupOpen crypto_backup_unseal(const uint8_t key[CRYPTO_BACKUP_KEY_SIZE], const uint8_t* file, size_t size,
                                      uint8_t* plain);

/** The backup file's user data into `buffer` (20,480 bytes), its seal checked before anything
 *  is done with it; a plain file is refused unless `unsealed` (the user asked for it). */
bool crypto_backup_client_file_read_unsealed(uint8_t* buffer, size_t size, bool unsealed);
/** The same, refusing plain files. */
bool crypto_backup_client_file_read(uint8_t* buffer, size_t size);
/** Seals `buffer` (20,480 bytes) into a new backup file. */
bool crypto_backup_client_file_write(const uint8_t* buffer, size_t size);

typedef enum {
    CryptoBackupEventAnswer = 0,   /**< Ask, Nack or Write: completes a step */
    CryptoBackupEventChunk = 1,    /**< a Read chunk that fits after `received` bytes */
    CryptoBackupEventOversize = 2, /**< a Read chunk of more than 512 bytes, or past 20,480 in all */
    CryptoBackupEventBroken = 3,   /**< a wrong size or an unexpected command: the link's contract is broken */
} CryptoBackupEventKind;

/** Reads a received channel-6 payload into `event` and tells what it is. */
CryptoBackupEventKind crypto_backup_event_read(const void* data, size_t size, uint32_t received,
                                               CryptoBackupEvent* event);

/** The command "crypto_backup". */
void crypto_backup_client_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

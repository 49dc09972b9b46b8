/**
 * @file sl_updater.h
 * The radio co-processor's firmware update through its ROM boot loader on USART2:
 * reset into the loader, walk its menu, change the line's rate, send the image
 * with Kermit, wait for the verdict, reset back to normal. Runs on the calling
 * thread with an event loop of its own.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0, /**< install an image */
    Si917BootloaderModeProbe = 1,   /**< read the loader's version only */
} Si917BootloaderMode;

typedef enum : uint8_t {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

/** Rows of the baud table: 921600, 460800, 230400, 115200, 38400, 9600. */
#define SL_UPDATER_BAUD_ROWS 6

typedef struct SlUpdater SlUpdater;

/** An updater owned by the calling thread (its event loop runs there). */
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);

/**
 * One update attempt: `firmware_path` on the storage service, the network-processor
 * image (`is_stack_image`) or the application image, `install_timeout_seconds` of
 * silence allowed beyond 3 s while the loader installs, `baud_throttle` the row of the
 * baud table (above 5: row 5). True when the loader reported a successful install.
 * The co-processor is reset to normal and the link's error handling restored in every
 * case that got past opening the file.
 */
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

/** Reads the loader's version line into `version`; true when it was found. */
bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, VexaString* version);

/** The state the last run ended in. */
Si917BootloaderState sl_updater_get_state(const SlUpdater* updater);

/** Bytes dropped because the receive buffer was full, over the updater's life. */
uint32_t sl_updater_get_rx_overflow(const SlUpdater* updater);

/** The command "update" (command table). */
typedef struct PipeSide PipeSide;
void update_cli_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

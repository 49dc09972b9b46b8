/*
 * Logs the banner and boot mode, then starts the services without waiting, so "Startup complete"
 * doesn't mean they are ready.
 */
#include "orvanta.h"
#include "orvanta_board_i.h"

#include "core/log.h"

#define TAG "Orvanta"

extern "C" void orvanta_init(void) {
    orvanta_print_version("Firmware", vexa_hal_version_get_firmware_version());
    VEXA_LOG_I(TAG, "Boot mode %d", (int)vexa_hal_nvm_get_boot_mode());
    orvanta_init_services();
    VEXA_LOG_I(TAG, "Startup complete");
}

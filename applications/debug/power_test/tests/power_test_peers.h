// The power service and the front display's brightness as the power test sees them: the
// read-out the test sets, what was asked of them. Compiled as firmware.
#pragma once

#include "power.h"

#include <stdint.h>

typedef struct {
    PowerInfo info;          /**< what power_get_info hands out */
    uint32_t info_calls;
    uint32_t off_calls;
    uint32_t reboot_calls;
    uint8_t reboot_mode;
    uint32_t brightness_calls;
    uint8_t brightness;      /**< the last brightness set */
} PowerTestPeers;

#ifdef __cplusplus
extern "C" {
#endif

/** Runs `body` on the peers under their lock (the application reads them from its thread). */
void power_test_peers_with(void (*body)(PowerTestPeers* peers, void* context), void* context);

#ifdef __cplusplus
}
#endif

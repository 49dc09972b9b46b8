/*
 * Answers identity queries from the version record and the chip's unique-id words, which are read
 * again on each call.
 */
#include "vexa_hal_version.h"

#include "k47_device.h"

namespace {

// A locally administered unicast prefix of our own.
uint8_t ble_mac[VEXA_HAL_VERSION_MAC_SIZE] = {0x02, 0x4B, 0x47, 0x00, 0x00, 0x00};

} // namespace

extern "C" const Version* vexa_hal_version_get_firmware_version(void) { return version_get(); }

extern "C" uint8_t vexa_hal_version_get_hw_target(void) { return version_get_target(version_get()); }

extern "C" void vexa_hal_version_get_uid(uint32_t uid[3]) {
    uid[0] = UID->W0;
    uid[1] = UID->W1;
    uid[2] = UID->W2;
}

// Each call rewrites and returns the same static buffer, so callers must not free it.
extern "C" const uint8_t* vexa_hal_version_get_ble_mac(void) {
    const uint32_t w0 = UID->W0;
    const uint32_t w1 = UID->W1;
    // Casts keep the low byte: w0 0x00120034 and w1 0x00560000 give 02:4B:47:12:34:56.
    ble_mac[3] = static_cast<uint8_t>(w0 >> 16);
    ble_mac[4] = static_cast<uint8_t>(w0);
    ble_mac[5] = static_cast<uint8_t>(w1 >> 16);
    return ble_mac;
}

/**
 * @file per_test.h
 * The screen, keys and events both packet-error-rate tests share.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PerTestKindIdBle = 0,  /**< "Ble PER Test": the BLE settings, the link kept until the end */
    PerTestKindIdWifi = 1, /**< "WiFi PER Test": the Wi-Fi settings, a link per test */
} PerTestKindId;

/** Runs the test's application until Back or the loader's stop; its link is closed at the end. */
int32_t per_test_run(PerTestKindId kind);

#ifdef __cplusplus
}
#endif

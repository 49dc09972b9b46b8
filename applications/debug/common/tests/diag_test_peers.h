// Stand-ins for the services the diagnostic applications call, for their suites under the real
// GUI service: the audio service (what it was asked to play), the desktop (pinning), the
// light sensor's readings and events. Compiled as firmware.
#pragma once

#include "audio.h"
#include "desktop.h"

#include "core/mutex.h"
#include "core/pubsub.h"

#include <stdint.h>

#define DIAG_TEST_LOG 16
#define DIAG_TEST_PATH 64

struct Audio {
    VexaMutex* lock;
    uint32_t plays;
    char paths[DIAG_TEST_LOG][DIAG_TEST_PATH];
};

struct Desktop {
    VexaMutex* lock;
    bool pinned;
    uint32_t pin_calls;
};

typedef struct {
    float lux_instant;
    float lux;
    uint8_t light_level;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
} DiagTestLight;

#ifdef __cplusplus
extern "C" {
#endif

extern DiagTestLight diag_test_light;

/** Creates the records "audio", "desktop" and "light_sensor_events" over fresh stand-ins. */
void diag_test_peers_create(Audio** audio, Desktop** desktop, VexaPubSub** light_events);

/** The n-th path the audio stand-in was asked to play ("" past the last). */
const char* diag_test_played(Audio* audio, uint32_t n);

#ifdef __cplusplus
}
#endif

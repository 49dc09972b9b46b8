// Stand-ins for the services the settings application calls: the audio service's volume and
// sounds, both displays' brightness, the desktop's requests, and a diagnostic table of two rows.
#pragma once

#include "audio.h"
#include "desktop.h"

#include "core/mutex.h"

#include <stdint.h>

#define SETTINGS_TEST_LOG 32

struct Audio {
    VexaMutex* lock;
    float volume;
    uint32_t plays;
};

struct Desktop {
    VexaMutex* lock;
    bool refuse;
    uint32_t count;
    const char* names[SETTINGS_TEST_LOG];
};

#ifdef __cplusplus
extern "C" {
#endif

/** What the application set on each display, in order (the back one also reads its last). */
extern uint8_t settings_test_front_brightness[SETTINGS_TEST_LOG];
extern uint32_t settings_test_front_count;
extern uint8_t settings_test_back_brightness[SETTINGS_TEST_LOG];
extern uint32_t settings_test_back_count;
extern uint8_t settings_test_back_setting;

/** Creates the records "audio" and "desktop" over fresh stand-ins. */
void settings_test_peers_create(Audio** audio, Desktop** desktop);

#ifdef __cplusplus
}
#endif

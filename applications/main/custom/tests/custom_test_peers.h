// Stand-ins for the records the custom-status application holds besides "gui": the status
// lights keep every command they were sent; "audio" is a record the application only opens.
#pragma once

#include "status_lights.h"

#include "core/semaphore.h"

#include <stdint.h>

#define CUSTOM_TEST_LIGHTS_MAX 64U

struct StatusLights {
    StatusLightsCommand commands[CUSTOM_TEST_LIGHTS_MAX];
    uint32_t count; /**< written by the application's thread, read once it waits */
    /** When set, every command first waits for a release of it: the application's thread
     *  stands still there, away from the GUI lock. */
    VexaSemaphore* hold;
};

#ifdef __cplusplus
extern "C" {
#endif

extern StatusLights custom_test_lights;

/** Creates the records "status_lights" and "audio". */
void custom_test_peers_create(void);

#ifdef __cplusplus
}
#endif

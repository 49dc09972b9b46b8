#pragma once

// Stand-ins for the audio and status-lights services the timer application opens: each keeps
// what it was asked for, in order, for the test to read. Firmware code of the test's own.

#include "audio.h"
#include "status_lights.h"

#include "core/mutex.h"
#include "core/semaphore.h"

#define ZOLT_TEST_PEER_LOG_SIZE 256u
#define ZOLT_TEST_PEER_PATH_SIZE 96u

struct Audio {
    VexaMutex* lock;
    uint32_t count;
    char paths[ZOLT_TEST_PEER_LOG_SIZE][ZOLT_TEST_PEER_PATH_SIZE];
    /** When set, every play waits for one give: the application thread stalls in it. */
    VexaSemaphore* gate;
};

struct StatusLights {
    VexaMutex* lock;
    uint32_t count;
    StatusLightsCommand commands[ZOLT_TEST_PEER_LOG_SIZE];
};

/** Creates the records "audio" and "status_lights" over fresh stand-ins. */
void zolt_test_peers_create(Audio** audio, StatusLights** status_lights);

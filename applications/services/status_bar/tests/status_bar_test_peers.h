/**
 * @file status_bar_test_peers.h
 * Stand-ins for the power and audio services the status bar follows (firmware code): the
 * test sets their state, then publishes on their hubs.
 */
#pragma once

#include "audio.h"
#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    PowerInfo info;
    bool usb_connected;
    float volume;
    uint32_t queries; /**< requests answered */
    VexaPubSub* power_hub;
    VexaPubSub* audio_hub;
    /** Run once inside the next power_get_info, after it answered (a change that comes while
     *  the status bar reads), then cleared. */
    void (*on_next_info)(void);
} StatusBarTestPeers;

extern StatusBarTestPeers status_bar_test_peers;

/** Creates the hubs and the record "audio" ("power" is the GUI suites' stand-in). */
void status_bar_test_peers_create(void);

#ifdef __cplusplus
}
#endif

/**
 * @file zolt_app.h
 * The zolt interval timer (name "Zolt", application id "zolt"): the mode switch's Zolt
 * position. Start a work/rest sequence, watch it count down on both displays, pause, skip
 * and stretch periods, and set the timer up. It runs until the loader stops it or Back is
 * pressed on its start screen.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZoltApp ZoltApp;

/** Custom events of the scenes (the Start and Setup menus also send their indexes 0 and 1). */
typedef enum {
    ZoltCustomEventTimerTick = 100,
    ZoltCustomEventTimerModeChanged = 101,
    ZoltCustomEventTimerStateChanged = 102,
    ZoltCustomEventTimerIntervalEnded = 103,
    ZoltCustomEventTimerSequenceEnded = 104, /**< never sent */
    ZoltCustomEventTimerToggle = 105,
    ZoltCustomEventTimerSkip = 106,
    ZoltCustomEventTimeIncrement = 107,
    ZoltCustomEventTimeDecrement = 108,
    ZoltCustomEventStartPressed = 109,
    ZoltCustomEventStartReleased = 110,
    ZoltCustomEventStartShortPressed = 111,
} ZoltCustomEvent;

/** The application's entry; the argument is ignored. Returns 0. */
int32_t zolt_app(void* arg);

/**
 * Puts a key's event on the application's event queue without waiting (any thread, the GUI's
 * callbacks among them). False when the places kept for keys are all taken: the key is
 * dropped, so a busy application never holds the GUI thread.
 */
bool zolt_send_custom_event(ZoltApp* app, uint32_t event);

#ifdef __cplusplus
}
#endif

/**
 * @file custom_app.h
 * The custom-status application (name "Custom", application id "custom"): the mode switch's
 * Status position. After START the front display loops the status label, the status lights
 * turn red and the back display mirrors the front on the timer card.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry: runs until the loader stops it or Back is pressed on its first
 *  screen; the argument is ignored. Returns 0. */
int32_t custom_app(void* arg);

#ifdef __cplusplus
}
#endif

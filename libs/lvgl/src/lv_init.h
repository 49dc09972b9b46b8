/**
 * @file lv_init.h
 * Start of the library.
 */
#pragma once

#include "misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Initialises the library once: global lock, timers, animations, layouts, the renderer thread. */
void lv_init(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

/**
 * @file back_display.h
 * The part of the back display service's interface the soft-off application calls, for its
 * tests: a stand-in with the service's names that counts the sleep requests.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BackDisplaySrv BackDisplaySrv;

/** The panel sleeps while any holder asks for it; every true is paired with a false. */
void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep);

#ifdef __cplusplus
}
#endif

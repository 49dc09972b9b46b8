/**
 * @file apps_menu.h
 * The apps menu (name "AppsMenu", application id "apps_menu"): the mode switch's Apps position.
 * An "APPS" title card; Ok or Start shows a placeholder "Coming soon..." on both displays, Back
 * returns to the card. It runs until the loader stops it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AppsMenu AppsMenu;

typedef enum {
    AppsMenuCustomEventLaunchMain = 0,
} AppsMenuCustomEvent;

/** The application's entry; the argument is ignored. Returns 0. */
int32_t apps_menu_app(void* arg);

/** Puts `event` on the application's event queue. Its callers run on the GUI thread with the GUI
 *  lock held, so it never waits: a full queue drops the event (with a warning). */
void apps_menu_send_custom_event(AppsMenu* app, uint32_t event);

#ifdef __cplusplus
}
#endif

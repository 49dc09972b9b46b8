/**
 * @file lv_obj_internal.h
 * Helpers shared by the core's own files.
 */
#pragma once

#include "../display/lv_display_private.h"
#include "../draw/lv_draw.h"
#include "lv_obj_private.h"

/** The display that owns a screen (NULL if none does). */
lv_display_t * lv_obj_core_screen_display(const lv_obj_t * scr);
/** The draw routine of the base class (main part background and border, scrollbar). */
void lv_obj_core_draw(lv_event_t * e);
/** Brackets the building of an object: getters then skip the layout pass. */
void lv_obj_core_construct_enter(void);
void lv_obj_core_construct_leave(void);

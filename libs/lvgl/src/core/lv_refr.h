/**
 * @file lv_refr.h
 * Invalidation and the refresh of displays.
 */
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Marks an area of the display to be redrawn (a NULL area forgets every marked area). */
void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p);
/** Refreshes the display (NULL: every display) at once. */
void lv_refr_now(lv_display_t * disp);
/** Draws obj and its children on the layer. */
void lv_obj_redraw(lv_layer_t * layer, lv_obj_t * obj);
/** The refresh timer's callback: layout, render the invalid areas, flush. */
void lv_display_refr_timer(lv_timer_t * timer);
/** The display being refreshed, or NULL outside a refresh. */
lv_display_t * lv_refr_get_disp_refreshing(void);
void lv_refr_set_disp_refreshing(lv_display_t * disp);

#ifdef __cplusplus
}
#endif

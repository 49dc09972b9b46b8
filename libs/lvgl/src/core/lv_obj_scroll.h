/**
 * @file lv_obj_scroll.h
 * Scrolling: offsets, bounds, scrolling by an amount and the scrollbar.
 */
#pragma once

#include "../misc/lv_anim.h"
#include "../misc/lv_area.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t * obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t * obj);
void lv_obj_set_scroll_dir(lv_obj_t * obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t * obj);
void lv_obj_set_scroll_snap_x(lv_obj_t * obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t * obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t * obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t * obj);

/** How far the content is scrolled (positive when scrolled towards its end). */
int32_t lv_obj_get_scroll_x(const lv_obj_t * obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t * obj);
/** How much more can be scrolled in each direction. */
int32_t lv_obj_get_scroll_top(lv_obj_t * obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t * obj);
int32_t lv_obj_get_scroll_left(lv_obj_t * obj);
int32_t lv_obj_get_scroll_right(lv_obj_t * obj);

/** Moves the content by dx, dy (positive: content moves right/down). */
void lv_obj_scroll_by(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/** As lv_obj_scroll_by, but not beyond the content. */
void lv_obj_scroll_by_bounded(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t * obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t * obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t * obj, int32_t y, lv_anim_enable_t anim_en);
/** Scrolls obj's parent so that obj can be seen, honouring the parent's snapping. */
void lv_obj_scroll_to_view(lv_obj_t * obj, lv_anim_enable_t anim_en);
/** Scrolls back content left scrolled in past its bottom or right end (the layout runs it after each
 *  layout of a scrollable object). */
void lv_obj_readjust_scroll(lv_obj_t * obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t * obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t * obj);
void lv_obj_get_scrollbar_area(lv_obj_t * obj, lv_area_t * hor, lv_area_t * ver);
void lv_obj_scrollbar_invalidate(lv_obj_t * obj);
/** The scroll animation given with LV_EVENT_SCROLL_BEGIN, or NULL. */
lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e);

#ifdef __cplusplus
}
#endif

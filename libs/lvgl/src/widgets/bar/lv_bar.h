/**
 * @file lv_bar.h
 * The bar: a background (LV_PART_MAIN) and an indicator (LV_PART_INDICATOR) whose length shows
 * the value within the range. The indicator lies inside the background's padding; the bar is
 * horizontal when it is at least as wide as high, unless an orientation is set. A range given
 * with min above max draws from the other end.
 */
#pragma once

#include "../../core/lv_obj.h"
#include "../../misc/lv_anim.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Thinnest indicator: a thinner one is widened to this about the bar's middle. */
#define LV_BAR_SIZE_MIN 4

typedef enum {
    LV_BAR_MODE_NORMAL,      /**< from the minimum to the value */
    LV_BAR_MODE_SYMMETRICAL, /**< from zero to the value, when the range holds zero */
    LV_BAR_MODE_RANGE,       /**< from the start value to the value */
} lv_bar_mode_t;

typedef enum {
    LV_BAR_ORIENTATION_AUTO,
    LV_BAR_ORIENTATION_HORIZONTAL,
    LV_BAR_ORIENTATION_VERTICAL,
} lv_bar_orientation_t;

extern const lv_obj_class_t lv_bar_class;

/** A bar with range 0..100 and value 0. */
lv_obj_t * lv_bar_create(lv_obj_t * parent);
/** Sets the value, clamped to the range (and above the start value in range mode). Only LV_ANIM_OFF. */
void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim);
/** The start value of range mode, clamped to min..value. Only LV_ANIM_OFF. */
void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim);
/** Sets the range; min above max reverses the direction. The value is clamped into it. */
void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max);
void lv_bar_set_min_value(lv_obj_t * obj, int32_t min);
void lv_bar_set_max_value(lv_obj_t * obj, int32_t max);
void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode);
void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t orientation);

int32_t lv_bar_get_value(const lv_obj_t * obj);
int32_t lv_bar_get_start_value(const lv_obj_t * obj);
/** As set: the larger one for a reversed range. */
int32_t lv_bar_get_min_value(const lv_obj_t * obj);
int32_t lv_bar_get_max_value(const lv_obj_t * obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj);
lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t * obj);
bool lv_bar_is_symmetrical(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

/**
 * @file lv_flex.h
 * The flex layout: children in rows or columns, with gaps, margins, grow and placement.
 */
#pragma once

#include "../../misc/lv_style.h"
#include "../../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Sets the flow and makes flex the object's layout. */
void lv_obj_set_flex_flow(lv_obj_t * obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t * obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/** A child with grow > 0 shares the free main-axis space in proportion to grow. */
void lv_obj_set_flex_grow(lv_obj_t * obj, uint8_t grow);

/* Internal */
void lv_flex_init(void);

#ifdef __cplusplus
}
#endif

/**
 * @file lv_obj_draw.h
 * Draw descriptors from an object's styles.
 */
#pragma once

#include "../draw/lv_draw_rect.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LAYER_TYPE_NONE,
    LV_LAYER_TYPE_SIMPLE,     /**< drawn on a layer of its own, then blended (opacity, blend mode, clip corner) */
    LV_LAYER_TYPE_TRANSFORM,
} lv_layer_type_t;

/** Fills the rectangle descriptor from the part's styles in the current state. */
void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * draw_dsc);
/** Fills opacity (image_opa with the recursive opa) and recolour of an image descriptor from the part's styles. */
void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * draw_dsc);
/** How far the part draws outside the object (asks the classes with LV_EVENT_REFR_EXT_DRAW_SIZE). */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t * obj, lv_part_t part);
void lv_obj_refresh_ext_draw_size(lv_obj_t * obj);
int32_t lv_obj_get_ext_draw_size(const lv_obj_t * obj);
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

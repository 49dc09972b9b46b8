/**
 * @file lv_image.h
 * The image widget: shows an image source (a file path, an lv_image_dsc_t or a draw buffer),
 * scaled and rotated by nearest neighbour about a pivot, aligned inside the widget, recoloured and blended by
 * its styles (image_opa, image_recolor, image_recolor_opa) and its blend mode.
 */
#pragma once

#include "../../core/lv_obj.h"
#include "../../draw/lv_draw_image.h"
#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Where the image lies in a widget of another size; the first ten match lv_align_t. */
typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0, /**< top left */
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH,       /**< scaled to fill the content area (the scale getters keep the set scale) */
    LV_IMAGE_ALIGN_TILE,          /**< not supported by this build */
    LV_IMAGE_ALIGN_CONTAIN,       /**< not supported by this build */
    LV_IMAGE_ALIGN_COVER,         /**< not supported by this build */
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t * lv_image_create(lv_obj_t * parent);
/**
 * Sets the source: a path ("X:path", or a path of the default drive; copied), an lv_image_dsc_t
 * or draw buffer (kept by pointer), or NULL to show nothing. A source no decoder takes is logged
 * and leaves the widget as it was.
 */
void lv_image_set_src(lv_obj_t * obj, const void * src);
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y);
/** Scaling centre relative to the image's top left; LV_PCT values count in the image's size. */
void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y);
/** Clockwise turn about the pivot in 0.1 degrees (nearest neighbour, after scaling). */
void lv_image_set_rotation(lv_obj_t * obj, int32_t angle);
/** 256 = LV_SCALE_NONE; 0 counts as 1. */
void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode);
void lv_image_set_antialias(lv_obj_t * obj, bool antialias);
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align);

const void * lv_image_get_src(lv_obj_t * obj);
int32_t lv_image_get_offset_x(lv_obj_t * obj);
int32_t lv_image_get_offset_y(lv_obj_t * obj);
/** The pivot in pixels. */
void lv_image_get_pivot(lv_obj_t * obj, lv_point_t * pivot);
int32_t lv_image_get_rotation(lv_obj_t * obj);
int32_t lv_image_get_scale(lv_obj_t * obj);
int32_t lv_image_get_scale_x(lv_obj_t * obj);
int32_t lv_image_get_scale_y(lv_obj_t * obj);
lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t * obj);
bool lv_image_get_antialias(lv_obj_t * obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj);
/** Size of the source (0 without one). */
int32_t lv_image_get_src_width(lv_obj_t * obj);
int32_t lv_image_get_src_height(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

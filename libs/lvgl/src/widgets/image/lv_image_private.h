/**
 * @file lv_image_private.h
 * The image record, for classes that derive from the image.
 */
#pragma once

#include "../../core/lv_obj_private.h"
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t obj;
    const void * src;      /**< owned copy for paths */
    lv_point_t offset;
    int32_t w;             /**< of the source */
    int32_t h;
    int32_t rotation;      /**< 0.1 degrees */
    uint32_t scale_x;
    uint32_t scale_y;
    lv_point_t pivot;      /**< as set (LV_PCT allowed) */
    uint32_t src_type : 2; /**< lv_image_src_t */
    uint32_t cf : 8;       /**< lv_color_format_t of the source */
    uint32_t antialias : 1;
    uint32_t align : 4;    /**< lv_image_align_t */
    uint32_t blend_mode : 4;
} lv_image_t;

#ifdef __cplusplus
}
#endif

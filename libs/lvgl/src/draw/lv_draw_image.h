/**
 * @file lv_draw_image.h
 * Queues images: the source is decoded by the image decoders when the renderer runs the task.
 */
#pragma once

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Queues the image at coords (its untransformed area), scaled and rotated about dsc->pivot. */
void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords);
/** The area an image of w x h at (0, 0) covers once scaled and rotated (0.1 degrees) about pivot. */
void lv_image_buf_get_transformed_area(lv_area_t * res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                       int32_t scale_y, const lv_point_t * pivot);

#ifdef __cplusplus
}
#endif

/**
 * @file lv_draw_rect.h
 * Rectangles: background (solid or gradient), border, rounded corners.
 */
#pragma once

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;                 /**< position 0..255 along the area */
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[2];
    uint8_t stops_count;
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
} lv_draw_fill_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    lv_border_side_t side;
} lv_draw_border_dsc_t;

/** Defaults: opaque white background, black border of width 0, square corners. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * dsc);
void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t * dsc);
void lv_draw_border_dsc_init(lv_draw_border_dsc_t * dsc);
/** Queues the background and the border of the rectangle at coords. */
void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords);

#ifdef __cplusplus
}
#endif

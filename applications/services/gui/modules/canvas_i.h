/**
 * @file canvas_i.h
 * The canvas's record and class.
 */
#pragma once

#include "canvas.h"
#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Canvas {
    Widget base;
    lv_obj_t* canvas;        /**< the library's canvas */
    lv_draw_buf_t* draw_buf; /**< its pixels, RGB888 */
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;        /**< the library's drawing layer while a bracket is open */
    uint32_t draw_nested;    /**< open brackets */
};

/** "widget-canvas": content x content. */
extern const lv_obj_class_t canvas_lvgl_class;

#ifdef __cplusplus
}
#endif

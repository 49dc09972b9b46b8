/**
 * @file lv_canvas_private.h
 * The canvas record, for classes that derive from the canvas.
 */
#pragma once

#include "../image/lv_image_private.h"
#include "lv_canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t img;
    lv_draw_buf_t * draw_buf;  /**< shown buffer: static_buf or the caller's */
    lv_draw_buf_t static_buf;  /**< record over the memory given to lv_canvas_set_buffer */
} lv_canvas_t;

#ifdef __cplusplus
}
#endif

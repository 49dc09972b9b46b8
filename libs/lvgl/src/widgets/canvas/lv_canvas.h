/**
 * @file lv_canvas.h
 * The canvas: an image over a pixel buffer the application draws into, pixel by pixel or with the
 * library's drawing functions through a layer (lv_canvas_init_layer / lv_canvas_finish_layer).
 */
#pragma once

#include "../image/lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of a w x h buffer of bpp bits per pixel with rows rounded up to stride_align bytes (1: none). */
#define LV_CANVAS_BUF_SIZE(w, h, bpp, stride_align) \
    (((((w) * (bpp) + 7) >> 3) + (stride_align) - 1) / (stride_align) * (stride_align) * (h))

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t * lv_canvas_create(lv_obj_t * parent);
/**
 * Shows buf (w x h pixels of cf, natural stride; indexed formats start with their palette) through
 * the canvas's own buffer record. buf must outlive the canvas or the next buffer.
 */
void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf);
/** Shows draw_buf (which the caller keeps alive). */
void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf);
/** Sets palette entry index of an indexed buffer. */
void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color);
/**
 * Writes one pixel in the buffer's format (indexed formats take the index from color.blue, alpha
 * formats the opacity, L8 the luminance, ARGB8888 colour and opacity) and invalidates the canvas.
 */
void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/** The same write without invalidating: a later invalidation shows it. */
void lv_canvas_set_px_no_invalidate(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/** Pixel (x, y) as colour and opacity. */
lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y);
/** Every pixel set to color and opa as lv_canvas_set_px writes them. */
void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa);
lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj);
const lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * obj);
const void * lv_canvas_get_buf(lv_obj_t * obj);

/** A layer over the whole buffer: drawing functions queue tasks on it. */
void lv_canvas_init_layer(lv_obj_t * obj, lv_layer_t * layer);
/** Renders the layer's queued tasks into the buffer and invalidates the canvas; nothing when none are queued. */
void lv_canvas_finish_layer(lv_obj_t * obj, lv_layer_t * layer);

#ifdef __cplusplus
}
#endif

/**
 * @file lv_draw_buf.h
 * Pixel buffers the renderer draws into.
 */
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_draw_buf_cache_operation_cb_t)(const lv_draw_buf_t * draw_buf, const lv_area_t * area);

/** Hooks around buffers; the renderer calls invalidate_cache_cb before it writes an area. */
typedef struct {
    lv_draw_buf_cache_operation_cb_t invalidate_cache_cb;
    lv_draw_buf_cache_operation_cb_t flush_cache_cb;
} lv_draw_buf_handlers_t;

struct lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t * data;
    void * unaligned_data;     /**< owned memory, or NULL for a buffer over foreign memory */
    const lv_draw_buf_handlers_t * handlers;
};

lv_draw_buf_handlers_t * lv_draw_buf_get_handlers(void);
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
/** A buffer with its own zero-filled memory (stride 0: the natural stride). */
lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t * draw_buf);
/** A buffer record over memory the caller owns. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t * draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void * data, uint32_t data_size);
/** Where pixel (x, y) starts (the byte holding it for formats below 8 bits); skips the palette of indexed formats. */
void * lv_draw_buf_goto_xy(const lv_draw_buf_t * buf, uint32_t x, uint32_t y);
/** Bytes a buffer needs: stride (0: natural) times height, plus the palette of indexed formats. */
uint32_t lv_draw_buf_calc_size(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
/** Sets palette entry index of an indexed buffer. */
void lv_draw_buf_set_palette(lv_draw_buf_t * draw_buf, uint8_t index, lv_color32_t color);
void lv_draw_buf_set_flag(lv_draw_buf_t * draw_buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t * draw_buf, lv_image_flags_t flag);
bool lv_draw_buf_has_flag(const lv_draw_buf_t * draw_buf, lv_image_flags_t flag);
/** Zeroes an area (buffer-relative; NULL: the whole buffer). */
void lv_draw_buf_clear(lv_draw_buf_t * draw_buf, const lv_area_t * a);
void lv_draw_buf_invalidate_cache(const lv_draw_buf_t * draw_buf, const lv_area_t * area);

#ifdef __cplusplus
}
#endif

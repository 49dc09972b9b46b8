/**
 * @file lv_display.h
 * Displays: resolution, frame buffer, flush callback, screens and layers, refresh.
 */
#pragma once

#include "../draw/lv_draw_buf.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_event.h"
#include "../misc/lv_timer.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,   /**< the buffer is the whole frame; changed areas are drawn in place */
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t * disp, const lv_area_t * area, uint8_t * px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t * disp);

/** A display with a refresh timer, an active screen and the bottom, top and system layers. */
lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t * disp);
void lv_display_set_default(lv_display_t * disp);
lv_display_t * lv_display_get_default(void);
lv_display_t * lv_display_get_next(lv_display_t * disp);

/** Only LV_DISPLAY_RENDER_MODE_DIRECT with one buffer of the whole frame is supported. */
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t * disp);
lv_display_render_mode_t lv_display_get_render_mode(lv_display_t * disp);
void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb);
/** Called by the flush callback (or later) once the pixels have been taken. */
void lv_display_flush_ready(lv_display_t * disp);
/** True in the flush callback of the last area of a refresh. */
bool lv_display_flush_is_last(lv_display_t * disp);
lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t * disp);
int32_t lv_display_get_dpi(const lv_display_t * disp);
void lv_display_set_dpi(lv_display_t * disp, int32_t dpi);
void lv_display_set_user_data(lv_display_t * disp, void * user_data);
void * lv_display_get_user_data(lv_display_t * disp);
void lv_display_set_driver_data(lv_display_t * disp, void * driver_data);
void * lv_display_get_driver_data(lv_display_t * disp);

lv_obj_t * lv_display_get_screen_active(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp);
lv_obj_t * lv_screen_active(void);
lv_obj_t * lv_layer_top(void);
lv_obj_t * lv_layer_sys(void);
lv_obj_t * lv_layer_bottom(void);

/** The theme given to objects created on this display from now on. */
void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th);
lv_theme_t * lv_display_get_theme(lv_display_t * disp);

void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
uint32_t lv_display_get_event_count(lv_display_t * disp);
lv_event_dsc_t * lv_display_get_event_dsc(lv_display_t * disp, uint32_t index);
bool lv_display_delete_event(lv_display_t * disp, uint32_t index);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data);
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param);

lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp);
void lv_display_delete_refr_timer(lv_display_t * disp);
/** Stops invalidation while en is false (counted: every false needs a true). */
void lv_display_enable_invalidation(lv_display_t * disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t * disp);

#define LV_DPX_CALC(dpi, n) ((n) == 0 ? 0 : LV_MAX((((dpi) * (n) + 80) / 160), 1))

#ifdef __cplusplus
}
#endif

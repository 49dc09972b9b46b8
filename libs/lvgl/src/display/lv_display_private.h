/**
 * @file lv_display_private.h
 * The display record.
 */
#pragma once

#include "../draw/lv_draw.h"
#include "lv_display.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gathers the state of one display: its size and buffers, the flush callbacks, the invalidated
   areas and the screens with their layers. inv_areas and inv_area_joined have the same length, so
   an index that fits one fits the other. */
struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    int32_t dpi;
    lv_draw_buf_t * buf_1;
    lv_draw_buf_t * buf_act;
    lv_draw_buf_t _static_buf1;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    volatile int flushing;
    volatile int flushing_last;
    /* These two bit-fields share one memory location, so two threads must not write them at the
       same time. */
    uint32_t last_area : 1;
    uint32_t rendering_in_progress : 1;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;
    lv_layer_t layer;                  /**< the frame buffer as a layer */
    lv_obj_t ** screens;
    uint32_t screen_cnt;
    lv_obj_t * act_scr;
    lv_obj_t * bottom_layer;
    lv_obj_t * top_layer;
    lv_obj_t * sys_layer;
    lv_theme_t * theme;
    lv_timer_t * refr_timer;
    void * user_data;
    void * driver_data;
    lv_event_list_t event_list;
    lv_display_t * next;
};

#ifdef __cplusplus
}
#endif

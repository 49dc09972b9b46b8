/*
 * Creates, configures and deletes displays, which are kept in a linked list with one of them as
 * the default. A new display gets four screens and a refresh timer at once, but renders only after
 * lv_display_set_buffers has given it a frame buffer. The refresh code reads the resolution,
 * buffer and callbacks stored here and reports its progress through lv_display_send_event. Many of
 * the accessors take NULL for the default display, while those for user data, driver data and
 * flushing need a real one.
 */
#include "lv_display.h"

#include "../core/lv_obj.h"
#include "../core/lv_obj_event.h"
#include "../core/lv_obj_pos.h"
#include "../core/lv_obj_private.h"
#include "../core/lv_obj_scroll.h"
#include "../core/lv_obj_style.h"
#include "../core/lv_obj_tree.h"
#include "../core/lv_refr.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "../themes/lv_theme.h"
#include "lv_display_private.h"

// Newest display first.
static lv_display_t * s_disp_head;
// NULL until the first display is created, and again after the last one is deleted.
static lv_display_t * s_disp_def;

static lv_obj_t * display_layer_create(void)
{
    // An object without a parent is a screen, and it registers with the default display.
    lv_obj_t * layer = lv_obj_create(NULL);
    // Without styles the layer has no background, so it does not hide the screens drawn below it.
    lv_obj_remove_style_all(layer);
    // Otherwise a layer covering the whole display would catch the presses meant for the screen
    // below.
    lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
    return layer;
}

lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res)
{
    // The zeroed memory is relied on: no buffer, no callbacks, no pending areas, an empty event
    // list and an invalidation counter of 0, which means enabled.
    lv_display_t * disp = (lv_display_t *)lv_malloc_zeroed(sizeof(lv_display_t));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->dpi = LV_DPI_DEF;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    disp->next = s_disp_head;
    s_disp_head = disp;
    // The display travels as the timer's user data, where lv_display_refr_timer picks it up.
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);

    /* Screens are created on the default display: make this one the default meanwhile. */
    lv_display_t * def_prev = s_disp_def;
    s_disp_def = disp;
    disp->bottom_layer = display_layer_create();
    disp->act_scr = lv_obj_create(NULL);
    disp->top_layer = display_layer_create();
    disp->sys_layer = display_layer_create();
    // The first display stays the default; creating more does not change it.
    s_disp_def = def_prev ? def_prev : disp;

    lv_obj_invalidate(disp->act_scr);
    // Lets the first refresh run at the next timer handling instead of after a full period.
    lv_timer_ready(disp->refr_timer);
    return disp;
}

// The order matters: handlers hear of the deletion while the display is still whole, and the
// screens go before the list and events they may still use. The screen loop relies on each
// deletion lowering screen_cnt. The frame buffer is not freed, as its memory came from the caller.
void lv_display_delete(lv_display_t * disp)
{
    LV_ASSERT_NULL(disp);
    lv_display_send_event(disp, LV_EVENT_DELETE, NULL);
    while(disp->screen_cnt > 0) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    lv_free(disp->screens);
    lv_event_remove_all(&disp->event_list);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    // Walks the pointers that lead to each display rather than the displays, so unlinking the head
    // needs no special case.
    lv_display_t ** link = &s_disp_head;
    while(*link && *link != disp) link = &(*link)->next;
    if(*link) *link = disp->next;
    // The default passes to the newest remaining display, or to NULL.
    if(s_disp_def == disp) s_disp_def = s_disp_head;
    lv_free(disp);
}

void lv_display_set_default(lv_display_t * disp)
{
    s_disp_def = disp;
}

lv_display_t * lv_display_get_default(void)
{
    return s_disp_def;
}

lv_display_t * lv_display_get_next(lv_display_t * disp)
{
    return disp ? disp->next : s_disp_head;
}

// The result is still NULL when no display exists. Callers that return a pointer check for this;
// those that use the display directly need one to exist.
static lv_display_t * disp_or_default(lv_display_t * disp)
{
    return disp ? disp : s_disp_def;
}

// The buffer must stay valid as long as the display uses it. Resolution and color format are read
// here to compute the layout of the rows.
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode)
{
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(buf1);
    LV_ASSERT_MSG(buf2 == NULL, "one frame buffer per display");
    LV_ASSERT_MSG(render_mode == LV_DISPLAY_RENDER_MODE_DIRECT, "direct render mode only");
    // The stride is the number of bytes from one row to the next. At 960 bytes and 240 rows the
    // buffer must have at least 230400 bytes.
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    LV_ASSERT_MSG(buf_size >= stride * (uint32_t)disp->ver_res, "frame buffer too small");
    lv_draw_buf_init(&disp->_static_buf1, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format, stride,
                     buf1, buf_size);
    disp->buf_1 = &disp->_static_buf1;
    // A set active buffer is what allows refr_invalid_areas to render.
    disp->buf_act = disp->buf_1;
    disp->render_mode = render_mode;
    // The new memory does not hold the current picture, so the whole screen has to be drawn into
    // it.
    lv_obj_invalidate(disp->act_scr);
}

void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format)
{
    disp = disp_or_default(disp);
    disp->color_format = color_format;
    // The same memory is laid out anew. Going from 2 to 4 bytes per pixel at 320x240 raises the
    // need from 153600 to 307200 bytes, before any row padding, so the buffer must have been given
    // large enough from the start.
    if(disp->buf_1) {
        uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, color_format);
        LV_ASSERT_MSG(disp->buf_1->data_size >= stride * (uint32_t)disp->ver_res, "frame buffer too small");
        disp->buf_1->header.cf = color_format;
        disp->buf_1->header.stride = stride;
    }
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, NULL);
}

lv_color_format_t lv_display_get_color_format(lv_display_t * disp)
{
    return disp_or_default(disp)->color_format;
}

lv_display_render_mode_t lv_display_get_render_mode(lv_display_t * disp)
{
    return disp_or_default(disp)->render_mode;
}

void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb)
{
    disp_or_default(disp)->flush_cb = flush_cb;
}

void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb)
{
    disp_or_default(disp)->flush_wait_cb = wait_cb;
}

// Releases the wait in the refresh code. It also clears the last-area flag, so a flush callback
// has to ask lv_display_flush_is_last before calling this.
void lv_display_flush_ready(lv_display_t * disp)
{
    disp->flushing = 0;
    disp->flushing_last = 0;
}

bool lv_display_flush_is_last(lv_display_t * disp)
{
    return disp->flushing_last != 0;
}

lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp)
{
    return disp_or_default(disp)->buf_act;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp)
{
    if(disp == NULL) disp = s_disp_def;
    // Without any display the size is 0 rather than an error.
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t * disp)
{
    if(disp == NULL) disp = s_disp_def;
    return disp ? disp->ver_res : 0;
}

int32_t lv_display_get_dpi(const lv_display_t * disp)
{
    if(disp == NULL) disp = s_disp_def;
    // Falls back to the configured default density, so sizes can be computed before a display
    // exists.
    return disp ? disp->dpi : LV_DPI_DEF;
}

void lv_display_set_dpi(lv_display_t * disp, int32_t dpi)
{
    disp_or_default(disp)->dpi = dpi;
}

void lv_display_set_user_data(lv_display_t * disp, void * user_data)
{
    disp->user_data = user_data;
}

void * lv_display_get_user_data(lv_display_t * disp)
{
    return disp->user_data;
}

void lv_display_set_driver_data(lv_display_t * disp, void * driver_data)
{
    disp->driver_data = driver_data;
}

void * lv_display_get_driver_data(lv_display_t * disp)
{
    return disp->driver_data;
}

lv_obj_t * lv_display_get_screen_active(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp ? disp->act_scr : NULL;
}

lv_obj_t * lv_display_get_layer_top(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp ? disp->top_layer : NULL;
}

lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp ? disp->sys_layer : NULL;
}

lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp ? disp->bottom_layer : NULL;
}

lv_obj_t * lv_screen_active(void)
{
    return lv_display_get_screen_active(NULL);
}

lv_obj_t * lv_layer_top(void)
{
    return lv_display_get_layer_top(NULL);
}

lv_obj_t * lv_layer_sys(void)
{
    return lv_display_get_layer_sys(NULL);
}

lv_obj_t * lv_layer_bottom(void)
{
    return lv_display_get_layer_bottom(NULL);
}

void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th)
{
    disp = disp_or_default(disp);
    disp->theme = th;
    /* An untouched display takes the theme on its screen at once. */
    bool untouched = disp->screen_cnt == 4;
    // Four is the number of screens lv_display_create makes, so any extra screen counts as use,
    // and so does a child on any of them.
    for(uint32_t i = 0; untouched && i < disp->screen_cnt; i++) {
        if(lv_obj_get_child_count(disp->screens[i]) != 0) untouched = false;
    }
    // Only the active screen is themed; the three other layers stay bare. On a display already in
    // use, existing objects are not restyled.
    if(untouched && disp->act_scr) lv_theme_apply(disp->act_scr);
}

lv_theme_t * lv_display_get_theme(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp ? disp->theme : NULL;
}

void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data)
{
    LV_ASSERT_NULL(disp);
    lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_get_event_count(lv_display_t * disp)
{
    return lv_event_get_count(&disp->event_list);
}

lv_event_dsc_t * lv_display_get_event_dsc(lv_display_t * disp, uint32_t index)
{
    return lv_event_get_dsc(&disp->event_list, index);
}

bool lv_display_delete_event(lv_display_t * disp, uint32_t index)
{
    return lv_event_remove(&disp->event_list, index);
}

// A NULL user_data matches every entry with this callback. Returns how many were removed.
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data)
{
    uint32_t removed = 0;
    uint32_t i = 0;
    while(i < disp->event_list.cnt) {
        lv_event_dsc_t * dsc = disp->event_list.dsc[i];
        if(dsc->cb == event_cb && (user_data == NULL || dsc->user_data == user_data)) {
            // The index stays put because the next entry moves into the freed slot. With callbacks
            // A, A, B, removing A takes index 0 twice and then steps past B.
            lv_event_remove(&disp->event_list, i);
            removed++;
        }
        else {
            i++;
        }
    }
    return removed;
}

// Handlers run in two passes, first the preprocessing ones, then the rest. The second pass is
// skipped when the first fails or stops the processing. The result goes back to the sender, and
// lv_inv_area uses it to drop an area.
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param)
{
    lv_event_t e = {};
    e.code = code;
    e.current_target = disp;
    e.original_target = disp;
    e.param = param;
    // Push and pop have to enclose both passes, as the event lives on this stack frame.
    lv_event_push(&e);
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if(res == LV_RESULT_OK && !e.stop_processing) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp)
{
    return disp_or_default(disp)->refr_timer;
}

void lv_display_delete_refr_timer(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    if(disp->refr_timer == NULL) return;
    lv_timer_delete(disp->refr_timer);
    // The cleared pointer keeps lv_display_delete from deleting the timer again and makes
    // lv_refr_now pass over this display.
    disp->refr_timer = NULL;
}

// The counter starts at 0 and invalidation works while it is not negative. Two calls with false
// give -2, so it takes two with true to resume.
void lv_display_enable_invalidation(lv_display_t * disp, bool en)
{
    disp = disp_or_default(disp);
    disp->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t * disp)
{
    disp = disp_or_default(disp);
    return disp->inv_en_cnt >= 0;
}

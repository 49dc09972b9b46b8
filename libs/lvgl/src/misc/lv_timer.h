/**
 * @file lv_timer.h
 * Periodic timers run by lv_timer_handler.
 */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t *);

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void * user_data;
    int32_t repeat_count;         /**< -1: for ever */
    volatile int paused;
    uint32_t auto_delete : 1;
    lv_timer_t * next;
};

/** Runs the due timers under the global lock; returns the ms until the next one is due. */
uint32_t lv_timer_handler(void);
lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data);
lv_timer_t * lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t * timer);
void lv_timer_pause(lv_timer_t * timer);
void lv_timer_resume(lv_timer_t * timer);
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t * timer, uint32_t period);
/** Makes the timer due at the next handler run. */
void lv_timer_ready(lv_timer_t * timer);
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data);
/** Restarts the period from now. */
void lv_timer_reset(lv_timer_t * timer);
void * lv_timer_get_user_data(lv_timer_t * timer);
bool lv_timer_get_paused(lv_timer_t * timer);
/** Iterates the timers: NULL gives the first. */
lv_timer_t * lv_timer_get_next(lv_timer_t * timer);
void lv_timer_enable(bool en);

/* Internal */
void lv_timer_core_init(void);
void lv_timer_core_deinit(void);

#ifdef __cplusplus
}
#endif

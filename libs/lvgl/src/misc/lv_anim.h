/**
 * @file lv_anim.h
 * Animations: a value moved from a start to an end along a path, applied through a callback.
 */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_RESOLUTION 1024
#define LV_ANIM_RES_SHIFT 10

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t *);
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t *, int32_t);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(lv_anim_t *);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t *);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t *);

/** Control points of lv_anim_path_custom_bezier3, in 1/1024. */
typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

struct lv_anim_t {
    void * var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void * user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    int32_t act_time;             /**< negative while the delay runs */
    uint32_t reverse_delay;
    uint32_t reverse_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    uint32_t last_timer_run;
    uint8_t reverse_play_in_progress : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t value_ofs_applied : 1;
    uint8_t early_apply : 1;
    lv_anim_t * next;
};

/** Defaults: 500 ms, 0 to 100, linear, once, start value applied at once. */
void lv_anim_init(lv_anim_t * a);
void lv_anim_set_var(lv_anim_t * a, void * var);
void lv_anim_set_exec_cb(lv_anim_t * a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_duration(lv_anim_t * a, uint32_t duration);
/** The delay before the animation starts; it is kept in a negative act_time. */
void lv_anim_set_delay(lv_anim_t * a, uint32_t delay);
void lv_anim_set_values(lv_anim_t * a, int32_t start, int32_t end);
void lv_anim_set_custom_exec_cb(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_path_cb(lv_anim_t * a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t * a, lv_anim_start_cb_t start_cb);
void lv_anim_set_get_value_cb(lv_anim_t * a, lv_anim_get_value_cb_t get_value_cb);
void lv_anim_set_completed_cb(lv_anim_t * a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t * a, lv_anim_deleted_cb_t deleted_cb);
void lv_anim_set_reverse_duration(lv_anim_t * a, uint32_t duration);
void lv_anim_set_reverse_delay(lv_anim_t * a, uint32_t delay);
void lv_anim_set_repeat_count(lv_anim_t * a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t * a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t * a, bool en);
void lv_anim_set_user_data(lv_anim_t * a, void * user_data);
/** Control points in 1/1024 for lv_anim_path_custom_bezier3. */
void lv_anim_set_bezier3_param(lv_anim_t * a, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
/** Starts a copy of the template; an animation of the same variable and callback is replaced. */
lv_anim_t * lv_anim_start(const lv_anim_t * a);
uint32_t lv_anim_get_delay(const lv_anim_t * a);
uint32_t lv_anim_get_time(const lv_anim_t * a);
uint32_t lv_anim_get_repeat_count(const lv_anim_t * a);
void * lv_anim_get_user_data(const lv_anim_t * a);
/** Deletes the animations of var with exec_cb (any callback when NULL); true if any. */
bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);
/** Runs the animations at once instead of waiting for the animation timer. */
void lv_anim_refr_now(void);
lv_timer_t * lv_anim_get_timer(void);

int32_t lv_anim_path_linear(const lv_anim_t * a);
int32_t lv_anim_path_ease_in(const lv_anim_t * a);
int32_t lv_anim_path_ease_out(const lv_anim_t * a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t * a);
int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a);

/* Internal */
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);

#ifdef __cplusplus
}
#endif

/**
 * @file lv_types.h
 * Basic types shared by every module of the graphics library.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../../lv_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result of operations that may delete the object they act on. */
typedef enum {
    LV_RESULT_INVALID = 0, /**< the object was deleted, or the operation failed */
    LV_RESULT_OK,
} lv_result_t;

typedef uint8_t lv_opa_t;
typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
typedef uint32_t lv_style_selector_t;
typedef uint8_t lv_style_prop_t;

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_timer_t lv_timer_t;
typedef struct lv_anim_t lv_anim_t;
typedef struct lv_theme_t lv_theme_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_draw_buf_t lv_draw_buf_t;
typedef struct lv_draw_task_t lv_draw_task_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_font_t lv_font_t;
typedef struct lv_style_t lv_style_t;

#define LV_UNUSED(x) ((void)(x))
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))

#ifdef __cplusplus
}
#endif

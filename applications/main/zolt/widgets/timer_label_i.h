/**
 * @file timer_label_i.h
 * TimerLabel's instance and class, for its tests.
 */
#pragma once

#include "timer_label.h"

#include "widget_class.h"

struct TimerLabel {
    Widget base;
    lv_obj_t* top_layout;    /**< row of the main and the seconds label */
    lv_obj_t* main_label;
    lv_obj_t* seconds_label;
    lv_obj_t* bottom_label;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t timer_label_lvgl_class;

#ifdef __cplusplus
}
#endif

#define TIMER_LABEL_BLINK_DELAY_MS 500U
#define TIMER_LABEL_BLINK_FADE_MS 166U
#define TIMER_LABEL_BLINK_COUNT 3U

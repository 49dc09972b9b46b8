/**
 * @file progress_view_i.h
 * ProgressView's instance and class, for its tests.
 */
#pragma once

#include "progress_view.h"

#include "widget_class.h"

struct ProgressView {
    Widget base;
    lv_obj_t* progress_label;
    lv_obj_t* done_bar; /**< the periods done; its parent is the bar's row */
    lv_obj_t* next_bar; /**< the period to come */
    lv_obj_t* slider;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t progress_view_class;

#ifdef __cplusplus
}
#endif

#define PROGRESS_VIEW_GROW_DELAY_MS 500U
#define PROGRESS_VIEW_GROW_MS 500U
#define PROGRESS_VIEW_BLINK_DELAY_MS 700U
#define PROGRESS_VIEW_BLINK_MS 1000U
#define PROGRESS_VIEW_TICK_IMAGE "/ext/apps_assets/zolt/images/tick_red_6x5.bin"

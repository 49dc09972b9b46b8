/**
 * @file progress_bar_i.h
 * ProgressBar's instance and class, for its tests.
 */
#pragma once

#include "progress_bar.h"

#include "anim_image.h"
#include "widget_class.h"

struct ProgressBar {
    Widget base;
    AnimImage* bar;
    int32_t prev_offset; /**< the bar's offset from the right end; PROGRESS_BAR_OFFSET_NONE until placed */
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t progress_bar_class;

#ifdef __cplusplus
}
#endif

#define PROGRESS_BAR_WIDTH 70
#define PROGRESS_BAR_OFFSET_NONE INT32_MIN
/** The glint: frames 0 to 59 of the bar's animation on every value. */
#define PROGRESS_BAR_GLINT_FRAMES 60U

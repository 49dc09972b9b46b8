/**
 * @file lottie_animation_i.h
 * The Lottie animation's record and class.
 */
#pragma once

#include "lottie_animation.h"
#include "widget_class.h"

#include "lottie.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LottieAnimation {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /**< the frame shown, ARGB8888 premultiplied */
    uint32_t canvas_buf_size;
    LottieServiceTask* lottie_task;
};

/** "widget-lottie-animation": content x content. */
extern const lv_obj_class_t lottie_animation_lvgl_class;

/** How long a rendered frame waits for the GUI lock before it is dropped. */
#define LOTTIE_ANIMATION_LOCK_TIMEOUT_MS 16u

#ifdef __cplusplus
}
#endif
